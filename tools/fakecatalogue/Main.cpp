// Serves a small demo catalogue on 127.0.0.1 until standard input closes or
// Enter is pressed, for trying the plug-in's catalogue features by hand:
//   build/tools/fakecatalogue/korvane_fake_catalogue
//   KORVANE_TONE3000_URL=http://127.0.0.1:<port> <host> ...   (API key: demo-key)
#include "fakecatalogue/FakeCatalogue.h"
#include "fixtures/linear_fixture.h"

#include <iostream>
#include <string>

// Takes no argument but --help or -h; any other arguments print the usage to standard error and
// exit with code 2.
int main(int argc, char** argv)
{
    const char* const usage = "usage: korvane_fake_catalogue\n"
                              "Serves a demo catalogue on 127.0.0.1 (API key demo-key) until Enter is pressed.\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))
    {
        std::cout << usage;
        return 0;
    }
    if (argc != 1)
    {
        std::cerr << usage;
        return 2;
    }

    fakeweb::FakeCatalogue catalogue;
    // Set before start(), so the very first login already needs demo-key.
    catalogue.setApiKey("demo-key");

    // The gear cycles with id % 4: id 1 gets pedal, 2 full-rig, 3 cab and 4 amp, giving ten
    // entries of each gear.
    const char* gears[] = { "amp", "pedal", "full-rig", "cab" };
    for (int id = 1; id <= 40; ++id)
    {
        const std::string title = "Demo Rig " + std::to_string(id);
        catalogue.addTone({ { "id", id },
                            { "title", title },
                            { "gear", gears[id % 4] },
                            { "a2_models_count", 3 },
                            { "created_at", "2024-05-01T10:00:00Z" },
                            { "user", { { "username", "demo" }, { "url", "https://example.invalid/demo" } } },
                            { "description", "A generated capture pack." },
                            { "tags", { { { "name", "demo" } } } } });

        // Three models per entry, with ids id*10+m, e.g. entry 7 has 71 to 73 and files
        // /files/7-1.nam to /files/7-3.nam. The relative model_url is served by this catalogue.
        for (int m = 1; m <= 3; ++m)
        {
            const auto path = "/files/" + std::to_string(id) + "-" + std::to_string(m) + ".nam";
            // needsToken keeps its default of true, so a download needs the token from a login.
            // Each file's fixture is seeded with its model id.
            catalogue.addFile(path, fixtures::linear({}, (std::uint64_t) (id * 10 + m)).dump());
            catalogue.addModel(id, { { "id", id * 10 + m },
                                     { "name", title + " Take " + std::to_string(m) },
                                     { "model_url", path },
                                     { "size", 1024 } });
        }
    }

    if (!catalogue.start())
    {
        std::cerr << "could not start the catalogue\n";
        return 1;
    }

    std::cout << "Catalogue at " << catalogue.origin() << " (API key demo-key); press Enter to stop." << std::endl;
    std::string line;
    // Returns on Enter or at the end of input. Returning then destroys the catalogue, and its
    // server's destructor stops it.
    std::getline(std::cin, line);
    return 0;
}
