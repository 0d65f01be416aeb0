// Writes what the end-to-end capture tests feed the host, as plug-in states:
// the bytes getStateInformation gives (JUCE's binary XML: magic, text length,
// the XML text, a zero byte).
//
//   korvane_e2e_capture DIR               a one-tap Linear capture and a state
//                                         that assigns it to slot A, channel 0,
//                                         with that channel active
//   korvane_e2e_capture DIR --every-slot  a capture in every channel of every
//                                         slot (one architecture after another,
//                                         all at 48 kHz), stereo, unlinked, with
//                                         tone stacks, gate, equaliser and tuner on
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures/a2_fixture.h"
#include "fixtures/container_fixture.h"
#include "fixtures/convnet_fixture.h"
#include "fixtures/linear_fixture.h"
#include "fixtures/lstm_fixture.h"
#include "fixtures/nam_fixtures.h"
#include "fixtures/wavenet_fixture.h"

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

bool writeState(const std::filesystem::path& file, const std::string& xml)
{
    std::ofstream state(file, std::ios::binary);
    writeLittleEndian(state, 0x21324356u);
    writeLittleEndian(state, static_cast<std::uint32_t>(xml.size()));
    state.write(xml.data(), static_cast<std::streamsize>(xml.size()));
    state.put('\0');
    if (!state)
        std::cerr << "cannot write " << file.string() << std::endl;
    return static_cast<bool>(state);
}

std::string param(const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

int oneCapture(const std::filesystem::path& dir)
{
    const auto capture = std::filesystem::absolute(dir / "capture.nam");

    fixtures::NamDocument doc;
    doc.architecture = "Linear";
    doc.config = {{"receptive_field", 1}, {"bias", false}};
    doc.weights = {0.5f};
    doc.sample_rate = 48000.0;
    doc.save(capture);

    // isFirstTime keeps a factory default preset from replacing the state.
    const std::string xml = "<Parameters slot0_path=\"" + escapeAttribute(capture.string()) + "\" isFirstTime=\"1\">"
                            + param("nam0_bypass_ch0", "0.0") + "</Parameters>";
    if (!writeState(dir / "capture-state.bin", xml))
        return 2;
    std::cout << "capture: " << capture.string() << std::endl;
    return 0;
}

// Ten captures of every kind the runtime plays, quiet enough in a chain of
// five: the slot's A0, A1, B0 ... E1 order.
std::vector<fixtures::NamDocument> everyKind()
{
    fixtures::WaveNetShape wavenet = fixtures::typical_wavenet();
    fixtures::ConvNetShape batchnorm;
    batchnorm.batchnorm = true;
    fixtures::LSTMShape twoLayers;
    twoLayers.num_layers = 2;
    twoLayers.hidden_size = 6;

    std::vector<fixtures::NamDocument> docs = {
        fixtures::wavenet(wavenet, 1),
        fixtures::a2_wavenet(3, 2),
        fixtures::lstm({}, 3),
        fixtures::lstm(twoLayers, 4),
        fixtures::convnet({}, 5),
        fixtures::convnet(batchnorm, 6),
        fixtures::linear({32, true}, 7),
        fixtures::container({{0.5, fixtures::linear({16, true}, 8)}, {1.0, fixtures::lstm({}, 9)}}),
        fixtures::linear({64, false}, 10),
        fixtures::lstm({}, 11),
    };
    for (auto& doc : docs)
        doc.sample_rate = 48000.0;
    return docs;
}

int everySlot(const std::filesystem::path& dir)
{
    std::string paths, params;
    const auto docs = everyKind();
    for (std::size_t i = 0; i < docs.size(); ++i)
    {
        const auto slot = std::to_string(i / 2), channel = std::to_string(i % 2);
        const auto file = std::filesystem::absolute(dir / ("slot-" + slot + "-" + channel + ".nam"));
        docs[i].save(file);
        paths += " slot" + std::to_string(i) + "_path=\"" + escapeAttribute(file.string()) + "\"";
        params += param("nam" + slot + "_bypass_ch" + channel, "0.0");
        params += param("nam" + slot + "_bypassEq_ch" + channel, "0.0");
    }
    for (int k = 0; k < 5; ++k)
        params += param("nam" + std::to_string(k) + "_channelLink", "0.0");
    for (int b = 0; b < 6; ++b)
    {
        params += param("eq_band_" + std::to_string(b) + "_bypass", "0.0");
        params += param("eq_band_" + std::to_string(b) + "_gain", "2.0");
    }
    params += param("channelMode", "1.0") + param("gate_bypass", "0.0") + param("eq_bypass", "0.0")
              + param("tuner_bypass", "0.0") + param("tuner_mute", "0.0");

    const std::string xml = "<Parameters" + paths + " isFirstTime=\"1\">" + params + "</Parameters>";
    if (!writeState(dir / "every-slot-state.bin", xml))
        return 2;
    std::cout << "captures: " << docs.size() << " in " << std::filesystem::absolute(dir).string() << std::endl;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: korvane_e2e_capture DIR [--every-slot]\n";
    std::vector<std::string> folders;
    bool every = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg(argv[i]);
        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            return 0;
        }
        if (arg == "--every-slot")
            every = true;
        else if (arg.rfind('-', 0) == 0) // an option this tool does not know: never a folder's name
        {
            std::cerr << "korvane_e2e_capture: unknown option " << arg << "\n" << usage;
            return 2;
        }
        else
            folders.push_back(arg);
    }
    if (folders.size() != 1)
    {
        std::cerr << usage;
        return 2;
    }
    const std::filesystem::path dir(folders.front());
    std::filesystem::create_directories(dir);
    return every ? everySlot(dir) : oneCapture(dir);
}
