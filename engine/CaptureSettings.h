#pragma once
// The three shared settings every capture host reads at each audio block. The
// processor keeps them in step with its settings values; the audio thread only
// loads them, so a change on the message thread never races a block.

#include <atomic>

struct CaptureSettings
{
    // Calibrate the input to the capture's recorded level.
    std::atomic<bool> calibrateInput {true};
    // Level in dBu that the host's digital full scale stands for.
    std::atomic<double> dbuInput {12.0};
    // 1 normalised, 2 calibrated, anything else unity.
    std::atomic<int> outputMode {2};
};
