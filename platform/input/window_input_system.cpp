#include "platform/input/window_input_system.h"

#include <cstring>

namespace turnova::input {

namespace {

class WindowMouse final : public MouseDevice {
public:
    explicit WindowMouse(std::shared_ptr<WindowInput> input) : input_(std::move(input)) {}
    void acquire() override {
        if (acquired_ || !input_) return;
        input_->takeX();
        input_->takeY();
        acquired_ = true;
    }
    void readState(MouseState& state) override {
        state = MouseState{};
        if (!acquired_) return;
        state.x = input_->takeX();
        state.y = input_->takeY();
    }

private:
    std::shared_ptr<WindowInput> input_;
    bool acquired_ = false;
};

class WindowKeyboard final : public KeyboardDevice {
public:
    explicit WindowKeyboard(std::shared_ptr<WindowInput> input) : input_(std::move(input)) {}
    void acquire() override { acquired_ = input_ != nullptr; }
    void readState(KeyState& state) override {
        std::memset(state.keys, 0, sizeof state.keys);
        if (acquired_ && input_->escape()) state.keys[kKeyEscape] = kDown;
    }

private:
    std::shared_ptr<WindowInput> input_;
    bool acquired_ = false;
};

}  // namespace

WindowInputSystem::WindowInputSystem(std::shared_ptr<WindowInput> windowInput, const std::string& reasons)
    : windowInput_(std::move(windowInput)) {
    notice_ = "L'ingresso in background non è disponibile: il movimento del mouse e il tasto Esc "
              "agiscono solo mentre la finestra del programma ha il focus. Motivo: " + reasons +
              ". Per averli anche in background, date al vostro utente la lettura dei dispositivi di "
              "ingresso (entrate nel gruppo 'input' con `sudo usermod -aG input $USER`, poi uscite e "
              "rientrate nella sessione; oppure aggiungete una regola udev che dia al vostro utente la "
              "lettura dei dispositivi evento di mouse e tastiera; in entrambi i casi i vostri programmi "
              "potranno leggere tutto ciò che si digita), oppure usate il programma in una sessione X11.";
}

std::unique_ptr<MouseDevice> WindowInputSystem::createMouse() { return std::make_unique<WindowMouse>(windowInput_); }

std::unique_ptr<KeyboardDevice> WindowInputSystem::createKeyboard() {
    return std::make_unique<WindowKeyboard>(windowInput_);
}

}  // namespace turnova::input
