/*
 * Plays a local sound file through a playbin graph that the caller polls. Render checks the name,
 * turns it into a URI and prerolls the graph in the paused state; Run sets it playing; Poll drains
 * the bus for the end or an error. Once a graph exists, failures pass through Fail, which releases
 * it and leaves a flag for later polls. The factory and output element are shared by the players
 * under one mutex; the other player state has no lock.
 */
#include "platform/media/SoundPlayer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/media/MediaGraphLibrary.h"

namespace plat::media {
namespace {

std::atomic<bool> g_started{false};

// The graph library, loaded and started at the first sound.
const GraphFunctions* StartGraphLibrary() {
    const GraphFunctions* api = GraphLibrary();
    if (api) g_started.store(true);
    return api;
}

struct Settings {
    std::mutex mutex;
    SoundPlayerFactory factory;
    std::string output = "autoaudiosink";
};

// Allocated once and never deleted, so the settings remain usable by code that runs during static
// destruction.
Settings& Config() {
    static Settings* s = new Settings;
    return *s;
}

// playbin's flags: audio and software volume only, so that a file with a
// picture in it never opens a video window.
constexpr int kPlayAudioOnly = 0x02 | 0x10;
// How long rendering waits for the graph to preroll.
constexpr GstClockTime kRenderWait = 5 * GST_SECOND;

class GraphSoundPlayer : public SoundPlayer {
public:
    ~GraphSoundPlayer() override { Release(); }

    bool Render(const char* enginePath) override {
        // The previous sound is released first, so it ends even when the new name is refused.
        Release();
        failed_ = false;
        error_.clear();
        if (!enginePath || !*enginePath) return false;
        if (HasUrlScheme(enginePath)) {
            OutputDebugText("sound: a name with a URL scheme is not played\n");
            return false;
        }
        std::string path;
        struct stat st = {};
        // Folders and devices are turned away here too. These early refusals bypass Fail, so a
        // later Poll answers kIdle, not kFailed.
        if (!ToSystemPath(enginePath, &path) || stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
            return false;
        api_ = StartGraphLibrary();
        if (!api_) return false;
        graph_ = api_->gst_element_factory_make("playbin", nullptr);
        if (!graph_) return Fail("the media graph has no playbin");
        // The factory returns a floating reference; sinking it makes this player the owner, and
        // the unref in Release balances it.
        api_->gst_object_ref_sink(graph_);
        std::string output;
        {
            std::lock_guard<std::mutex> lock(Config().mutex);
            output = Config().output;
        }
        // playbin takes ownership of the sink, so it is not unreferenced here. If the element
        // cannot be made, playbin chooses its own output.
        if (GstElement* sink = api_->gst_element_factory_make(output.c_str(), nullptr))
            g_object_set(graph_, "audio-sink", sink, nullptr);
        const std::string uri = FileUri(path);
        g_object_set(graph_, "uri", uri.c_str(), "flags", kPlayAudioOnly, nullptr);
        // Pausing usually finishes asynchronously, so get_state waits for the outcome. A time-out
        // answers ASYNC, which is not SUCCESS and therefore counts as failure.
        if (api_->gst_element_set_state(graph_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
            api_->gst_element_get_state(graph_, nullptr, nullptr, kRenderWait) != GST_STATE_CHANGE_SUCCESS) {
            // The bus has to be read before Fail releases the graph. Render cleared error_, so an
            // empty text means that the bus held no error.
            TakeError();
            return Fail(error_.empty() ? "the file could not be rendered" : nullptr);
        }
        return true;
    }

    bool Run() override {
        if (!graph_) return false;
        if (api_->gst_element_set_state(graph_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            TakeError();
            return Fail(error_.empty() ? "the graph did not run" : nullptr);
        }
        running_ = true;
        return true;
    }

    // Clears failed_ as well, which Release does not, so Poll answers kIdle afterwards; error_
    // stays readable until the next Render.
    void Stop() override {
        Release();
        failed_ = false;
    }

    SoundState Poll() override {
        if (!graph_) return failed_ ? SoundState::kFailed : SoundState::kIdle;
        GstBus* bus = api_->gst_element_get_bus(graph_);
        while (GstMessage* m = api_->gst_bus_pop_filtered(
                   bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
                // The end message is popped only once, so the flag lets later polls still answer
                // kComplete.
                complete_ = true;
            } else {
                SetErrorFrom(m);
                UnrefMini(api_, m);
                api_->gst_object_unref(bus);
                // SetErrorFrom has already stored the text, and null makes Fail keep it. The
                // message and bus references are dropped before the graph goes.
                Fail(nullptr);
                return SoundState::kFailed;
            }
            UnrefMini(api_, m);
        }
        api_->gst_object_unref(bus);
        if (complete_) return SoundState::kComplete;
        return running_ ? SoundState::kRunning : SoundState::kReady;
    }

    std::string Error() const override { return error_; }

private:
    void SetErrorFrom(GstMessage* m) {
        GError* e = nullptr;
        api_->gst_message_parse_error(m, &e, nullptr);
        // The text is copied because the GError belongs to this method and is freed next.
        error_ = e && e->message ? e->message : "media graph error";
        if (e) g_error_free(e);
    }

    // The first error waiting on the bus, if any.
    void TakeError() {
        if (!graph_) return;
        GstBus* bus = api_->gst_element_get_bus(graph_);
        if (GstMessage* m = api_->gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            SetErrorFrom(m);
            UnrefMini(api_, m);
        }
        api_->gst_object_unref(bus);
    }

    // Reports the error, releases the graph and answers false.
    bool Fail(const char* text) {
        if (text) error_ = text;
        const std::string line = "sound: " + error_ + "\n";
        OutputDebugText(line.c_str());
        Release();
        failed_ = true;
        return false;
    }

    // An element must reach the NULL state before its last reference goes. failed_ and error_ are
    // left alone so that they outlast the graph; calling this without one is harmless.
    void Release() {
        if (graph_) {
            api_->gst_element_set_state(graph_, GST_STATE_NULL);
            api_->gst_object_unref(graph_);
            graph_ = nullptr;
        }
        running_ = false;
        complete_ = false;
    }

    const GraphFunctions* api_ = nullptr;  // set while there is a graph
    GstElement* graph_ = nullptr;
    bool running_ = false;
    bool complete_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

bool HasUrlScheme(const char* name) {
    if (!name || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    size_t i = 1;
    while (name[i] && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '+' ||
                       name[i] == '-' || name[i] == '.'))
        ++i;
    // "http:" stops at i = 4 and passes; "C:" stops at i = 1 and is taken as a drive letter.
    return name[i] == ':' && i >= 2;
}

std::string FileUri(const std::string& systemPath) {
    if (systemPath.empty()) return {};
    std::string path = systemPath;
    if (path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // The byte must be unsigned for the shift to give an index from 0 to 15: 0xE9 gives 14 and 9,
    // written "%E9", and a space gives "%20".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += char(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::unique_ptr<SoundPlayer> CreateSoundPlayer() {
    SoundPlayerFactory factory;
    {
        std::lock_guard<std::mutex> lock(Config().mutex);
        factory = Config().factory;
    }
    // Called on a copy after the lock is released, so a factory that uses these settings itself
    // does not deadlock.
    if (factory) return factory();
    return std::make_unique<GraphSoundPlayer>();
}

void SetSoundPlayerFactory(SoundPlayerFactory factory) {
    std::lock_guard<std::mutex> lock(Config().mutex);
    Config().factory = std::move(factory);
}

void SetSoundOutputElement(const char* elementName) {
    std::lock_guard<std::mutex> lock(Config().mutex);
    // An empty name also restores the default. Render reads the setting for each graph, so one
    // already built keeps its output.
    Config().output = elementName && *elementName ? elementName : "autoaudiosink";
}

bool SoundGraphStarted() { return g_started.load(); }

}  // namespace plat::media
