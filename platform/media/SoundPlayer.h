// Sound files through the media graph: a player renders one local file,
// runs, stops, and is polled for its end without waiting.
//
// The real player is a "playbin" graph. The media graph library starts with
// the first player that renders a file, never before, so a program that
// plays no sound never loads it. Names are local files only: a name that
// carries a URL scheme ("http:", "file:", ...) is refused, and the graph's
// URI is made here from the absolute path.
//
// Tests install a factory (SoundPlayerDouble.h) so that no graph is built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat::media {

// What a poll finds.
enum class SoundState : uint32_t {
    kIdle,      // nothing rendered, or stopped
    kReady,     // rendered, not running
    kRunning,   // running, not at its end yet
    kComplete,  // played to its end
    kFailed,    // the graph reported an error; see Error()
};

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Builds the graph for the file (an engine path: system code page, '\'
    // or '/'). False, with nothing kept, when the name is empty, has a URL
    // scheme, names no readable file, or the graph cannot play it.
    virtual bool Render(const char* enginePath) = 0;
    // Starts playing what Render built; false (and the graph released) when
    // nothing is rendered or the graph refuses to run.
    virtual bool Run() = 0;
    // Stops and releases the graph; the player is idle again.
    virtual void Stop() = 0;
    // Looks at the graph's messages with a time-out of 0. An error message
    // ends playback: the graph is released and kFailed is answered (and
    // again at every later poll, until the next Render).
    virtual SoundState Poll() = 0;
    // The last error the graph reported (UTF-8), empty when none.
    virtual std::string Error() const = 0;
};

// True when `name` starts with a URL scheme: two or more letters, digits,
// '+', '-' or '.' (the first a letter) and then ':'. A drive letter ("C:")
// is not a scheme.
bool HasUrlScheme(const char* name);

// The "file://" URI of a system path (made absolute against the current
// folder, each byte outside the unreserved set escaped); empty for an empty
// path.
std::string FileUri(const std::string& systemPath);

// A new player: the installed factory's, else a media graph player.
std::unique_ptr<SoundPlayer> CreateSoundPlayer();

// Replaces how players are made (an empty function restores the media
// graph player). For tests.
using SoundPlayerFactory = std::function<std::unique_ptr<SoundPlayer>()>;
void SetSoundPlayerFactory(SoundPlayerFactory factory);

// The media graph player sends sound to this element ("autoaudiosink"
// unless set); tests choose "fakesink". Null restores the default.
void SetSoundOutputElement(const char* elementName);

// True once the media graph library has been started by a player.
bool SoundGraphStarted();

}  // namespace plat::media
