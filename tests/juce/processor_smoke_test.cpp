#include <gtest/gtest.h>

#include "engine/PluginProcessor.h"

TEST(Processor, DeclaresStereoBusesAndOneProgram)
{
    KorvaneAudioProcessor p;
    EXPECT_EQ(p.getTotalNumInputChannels(), 2);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getProgramName(0), "Default");
    EXPECT_FALSE(p.acceptsMidi());
}
