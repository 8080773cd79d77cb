// The tray program with a recording opener: `tray_fixture <folder> <openings file>` runs the
// real menu on the folder's service.yaml and appends every address opened, one a line.

#include <fstream>

#include "app/tray/TrayMain.h"

namespace {

class RecordingOpener : public Opener {
public:
    explicit RecordingOpener(std::string file) : m_file(std::move(file)) {}
    void open(const std::string& uri) override { std::ofstream(m_file, std::ios::app) << uri << "\n" << std::flush; }

private:
    std::string m_file;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    RecordingOpener opener(argv[2]);
    TrayOptions options;
    options.folder = argv[1];
    options.opener = &opener;
    int gtkArgc = 1;
    return trayMain(gtkArgc, argv, options);
}
