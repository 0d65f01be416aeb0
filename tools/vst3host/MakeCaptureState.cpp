// Writes what the end-to-end capture test feeds the host: a one-tap Linear
// capture and a plug-in state that assigns it to slot A, channel 0, with that
// channel active. The state is the bytes getStateInformation gives: JUCE's
// binary XML (magic, text length, the XML text, a zero byte).
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

#include "fixtures/nam_fixtures.h"

namespace
{
std::string escapeAttribute(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void writeLittleEndian(std::ostream& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: korvane_e2e_capture DIR" << std::endl;
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    const auto capture = std::filesystem::absolute(dir / "capture.nam");

    fixtures::NamDocument doc;
    doc.architecture = "Linear";
    doc.config = {{"receptive_field", 1}, {"bias", false}};
    doc.weights = {0.5f};
    doc.sample_rate = 48000.0;
    doc.save(capture);

    // isFirstTime keeps a factory default preset from replacing the state.
    const std::string xml = "<Parameters slot0_path=\"" + escapeAttribute(capture.string())
                            + "\" isFirstTime=\"1\"><PARAM id=\"nam0_bypass_ch0\" value=\"0.0\"/></Parameters>";
    std::ofstream state(dir / "capture-state.bin", std::ios::binary);
    writeLittleEndian(state, 0x21324356u);
    writeLittleEndian(state, static_cast<std::uint32_t>(xml.size()));
    state.write(xml.data(), static_cast<std::streamsize>(xml.size()));
    state.put('\0');
    if (!state)
    {
        std::cerr << "cannot write " << (dir / "capture-state.bin").string() << std::endl;
        return 2;
    }
    std::cout << "capture: " << capture.string() << std::endl;
    return 0;
}
