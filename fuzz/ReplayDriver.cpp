// Stand-in for libFuzzer when building without it: runs the fuzz entry on
// every file named on the command line (folders are read file by file), so
// seed inputs and found crashes stay regression tests.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int RunFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

static int RunPath(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) return RunFile(path);
    DIR* dir = opendir(path.c_str());
    if (!dir) return 1;
    int failures = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        failures += RunPath(path + "/" + name);
    }
    closedir(dir);
    return failures;
}

int main(int argc, char** argv) {
    // An empty input always runs, so a target without seeds is still exercised.
    LLVMFuzzerTestOneInput(nullptr, 0);
    int failures = 0;
    for (int i = 1; i < argc; i++) failures += RunPath(argv[i]);
    return failures ? 1 : 0;
}
