#include "cli/terminal_sinks.h"

#include <algorithm>
#include <ostream>

namespace blockarc {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

TerminalSinks::TerminalSinks(std::ostream& err, bool showProgress, std::string program)
    : err_(err), showProgress_(showProgress), program_(std::move(program)) {}

TerminalSinks::~TerminalSinks() { finish(); }

void TerminalSinks::setStatusText(std::string_view text) {
    status_ = text;
    drawnPercent_ = -1;
    if (showProgress_) redraw();
}

void TerminalSinks::setRange(std::int32_t n) {
    range_ = n;
    position_ = 0;
    drawnPercent_ = -1;
    if (showProgress_) redraw();
}

void TerminalSinks::setPosition(std::int32_t position) {
    position_ = position;
    if (!showProgress_) return;
    const std::int64_t percent =
        range_ > 0 ? std::clamp<std::int64_t>(std::int64_t{position} * 100 / range_, 0, 100) : 0;
    if (percent != drawnPercent_) redraw();
}

void TerminalSinks::redraw() {
    const int percent =
        range_ > 0
            ? static_cast<int>(std::clamp<std::int64_t>(std::int64_t{position_} * 100 / range_, 0, 100))
            : 0;
    const int filled = percent * kBarWidth / 100;
    std::string line = status_;
    line += " [";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    line += "] ";
    const std::string number = std::to_string(percent);
    line.append(3 - std::min<std::size_t>(3, number.size()), ' ');
    line += number;
    line += '%';
    // Blank out what a longer previous line left behind.
    const std::size_t length = line.size();
    if (length < drawnLength_) line.append(drawnLength_ - length, ' ');
    err_ << '\r' << line << std::flush;
    drawnLength_ = length;
    drawnPercent_ = percent;
    lineOpen_ = true;
}

void TerminalSinks::finish() {
    if (!lineOpen_) return;
    err_ << '\n' << std::flush;
    lineOpen_ = false;
    drawnLength_ = 0;
    drawnPercent_ = -1;
}

void TerminalSinks::showError(std::string_view text) {
    errorShown_ = true;
    showMessage(archive::kErrorCaption, text);
}

void TerminalSinks::showDone(std::string_view text) { showMessage(archive::kDoneCaption, text); }

void TerminalSinks::showMessage(std::string_view caption, std::string_view text) {
    finish();
    err_ << formatMessage(program_, caption, text) << std::flush;
}

std::string TerminalSinks::formatMessage(std::string_view program, std::string_view caption,
                                         std::string_view text) {
    if (!caption.empty() && caption.front() == ' ') caption.remove_prefix(1);
    std::string out(program);
    out += ": ";
    out += caption;
    out += ": ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            out += text[i];
        else if (i + 1 == text.size() || text[i + 1] != '\n')
            out += '\n';  // a "\r\n" pair gives one break, from its "\n"
    }
    out += '\n';
    return out;
}

}  // namespace blockarc
