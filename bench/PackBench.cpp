// The archive packer against tar on generated trees of 1,250, 2,500 and
// 5,000 files of 32 KiB, stored raw. Both run as programs on the same tree;
// the counter time_per_file (seconds per file) shows whether the time per
// file stays flat as the tree doubles.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A scratch folder for the trees and archives, removed at exit.
const fs::path& Scratch() {
    static const fs::path path = [] {
        std::string t = (fs::temp_directory_path() / "pel-pack-bench-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs a mutable string; t then holds the
        // folder's real name.
        if (!mkdtemp(t.data())) return fs::path();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Scratch(), ec);
        });
        return fs::path(t);
    }();
    return path;
}

// Folders of 50 files each, every file 32 KiB of seeded bytes.
fs::path Tree(int files) {
    // Each size is built once and shared, so pel-pack and tar read the very same files.
    static std::map<int, fs::path> made;
    auto it = made.find(files);
    if (it != made.end()) return it->second;
    const fs::path root = Scratch() / ("tree" + std::to_string(files));
    // Seeding with the file count gives a tree of one size the same bytes on every run.
    std::mt19937 rng(files);
    std::vector<char> bytes(32 * 1024);
    for (int i = 0; i < files; i++) {
        const fs::path folder = root / ("d" + std::to_string(i / 50));
        // The first file of each fifty makes the folder: 0 makes d0, 50 makes d1, and 1,250 files
        // fill d0 to d24.
        if (i % 50 == 0) fs::create_directories(folder);
        for (char& c : bytes) c = static_cast<char>(rng());
        FILE* f = fopen((folder / ("f" + std::to_string(i) + ".dat")).c_str(), "wb");
        if (!f) return fs::path();
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // Recorded only once complete; a tree that failed halfway is tried again on the next call.
    made[files] = root;
    return root;
}

// Taken by value because argv needs writable char pointers, which point into these strings and
// must stay valid until the spawn.
bool Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // True only for a normal exit with status 0; a program killed by a signal counts as failed.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <bool kEngine>
void PackTree(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    // Built before the timed loop, so making the files is not measured.
    const fs::path tree = Tree(files);
    if (tree.empty()) {
        state.SkipWithError("cannot make the tree");
        return;
    }
    const fs::path archive = Scratch() / (kEngine ? "out.bxd" : "out.tar");
    for (auto _ : state) {
        const bool ok = kEngine ? Run({PEL_PACK_TOOL, "pack", tree.string(), archive.string()})
                                : Run({"tar", "cf", archive.string(), "-C", tree.string(), "."});
        if (!ok) {
            state.SkipWithError(kEngine ? "pel-pack failed" : "tar failed");
            return;
        }
    }
    // The rate is files per second, and kInvert turns it over: 2,500 files in 3 runs taking 1.5 s
    // give 5,000 per second, so 0.0002 s per file.
    state.counters["time_per_file"] = benchmark::Counter(
        static_cast<double>(files) * state.iterations(),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    std::error_code ec;
    fs::remove(archive, ec);
}

void Trees(benchmark::internal::Benchmark* b) {
    // Wall time is needed because the work happens in a child process, whose CPU time this
    // process's clock does not count.
    b->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

BENCHMARK(PackTree<true>)->Name("pack/engine")->Apply(Trees);
BENCHMARK(PackTree<false>)->Name("pack/reference")->Apply(Trees);
