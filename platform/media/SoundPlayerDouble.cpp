/*
 * Imitates a sound player by writing its calls to a shared log and answering from the values set
 * there. Render makes a player held, Run makes it running, and Drop undoes both while keeping the
 * log's counts in step. The log is read at each call, so a test can change the outcome between
 * calls.
 */
#include "platform/media/SoundPlayerDouble.h"

namespace plat::media {
namespace {

class DoublePlayer : public SoundPlayer {
public:
    explicit DoublePlayer(SoundPlayerLog* log) : log_(log) {}
    ~DoublePlayer() override {
        if (held_) log_->calls.push_back("release");
        Drop();
    }

    bool Render(const char* enginePath) override {
        Drop();
        failed_ = false;
        error_.clear();
        const std::string name = enginePath ? enginePath : "";
        if (name.empty() || HasUrlScheme(name.c_str()) || !log_->renderSucceeds) {
            log_->calls.push_back("refused " + name);
            // A refusal forced by the log polls as kFailed, while an empty name or a URL leaves
            // the player kIdle.
            failed_ = !name.empty() && !HasUrlScheme(name.c_str());
            return false;
        }
        log_->calls.push_back("render " + name);
        held_ = true;
        ++log_->live;
        return true;
    }

    bool Run() override {
        if (!held_) return false;
        log_->calls.push_back("run");
        if (!log_->runSucceeds) {
            Drop();
            failed_ = true;
            return false;
        }
        running_ = true;
        ++log_->running;
        return true;
    }

    void Stop() override {
        log_->calls.push_back("stop");
        Drop();
        failed_ = false;
    }

    SoundState Poll() override {
        if (!held_) return failed_ ? SoundState::kFailed : SoundState::kIdle;
        if (!running_) return SoundState::kReady;
        // Checked before completeRunning, so the error wins when both are set.
        if (!log_->failRunning.empty()) {
            error_ = log_->failRunning;
            Drop();
            failed_ = true;
            return SoundState::kFailed;
        }
        // Completion does not drop the player: it stays counted as live and running until Stop,
        // another Render or destruction.
        return log_->completeRunning ? SoundState::kComplete : SoundState::kRunning;
    }

    std::string Error() const override { return error_; }

private:
    // Clearing both flags makes a second call change nothing, so the counts never fall twice.
    void Drop() {
        if (running_) --log_->running;
        if (held_) --log_->live;
        running_ = held_ = false;
    }

    SoundPlayerLog* log_;
    bool held_ = false;
    bool running_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

void UseSoundPlayerDouble(SoundPlayerLog* log) {
    if (!log) {
        SetSoundPlayerFactory({});
        return;
    }
    SetSoundPlayerFactory([log] { return std::make_unique<DoublePlayer>(log); });
}

}  // namespace plat::media
