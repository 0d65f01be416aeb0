// A control-configuration side-car: every value it sets is finite and inside
// the range its element allows.
#include <cmath>

#include "FuzzSupport.h"
#include "engine/ControlConfig.h"
#include "state/XmlReader.h"

// Inputs the size-limited XML reader rejects are skipped. Anything it accepts is applied to a
// default ControlConfig, and the results must come out finite and within the given bounds, e.g.
// every band frequency in 5 to 20000 Hz and the mix in 0 to 100.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto xml = XmlReader::parse(data, size, (size_t) ControlConfigFiles::maxFileBytes);
    if (xml == nullptr)
        return 0;

    ControlConfig config;
    config.applyXml(*xml);
    auto inRange = [](float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; };
    for (const auto& band : config.bandConfig)
    {
        KORVANE_FUZZ_CHECK(inRange(band.frequency, 5.0f, 20000.0f) && inRange(band.q, 0.001f, 20.0f)
                           && inRange(band.gain, -60.0f, 60.0f));
        // A band's min, center and max only have to be finite; no range is checked for them.
        KORVANE_FUZZ_CHECK(std::isfinite(band.min) && std::isfinite(band.center) && std::isfinite(band.max));
    }
    for (const auto* control : { &config.inputControl, &config.outputControl })
        KORVANE_FUZZ_CHECK(inRange(control->min, -60.0f, 60.0f) && inRange(control->center, -60.0f, 60.0f)
                           && inRange(control->max, -60.0f, 60.0f));
    KORVANE_FUZZ_CHECK(inRange(config.toneStackMasterLevel, -60.0f, 60.0f) && inRange(config.defaultMix, 0.0f, 100.0f));
    return 0;
}
