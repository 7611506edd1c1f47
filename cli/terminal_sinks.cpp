/*
 * Draws a one-line progress bar on a stream and prints errors there in the command line's form.
 * The setters store what a run reports and redraw only while drawing() holds: progress is wanted,
 * a status text has come and endProgress() hasn't been called. A redraw returns to the start of
 * the line and overwrites it, and finish() ends an open line before other text follows. The resize
 * count is shared by all instances; each compares it with the count at its last redraw.
 */
#include "cli/terminal_sinks.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ostream>

namespace blockarc {
namespace {

constexpr int kBarWidth = 30;      // where the terminal's width is unknown
constexpr int kNarrowestBar = 10;
// What the line holds besides the text and the bar: " [", "] " and "100%".
constexpr std::size_t kFrame = 8;

// Counts the resizes; lock-free, so a signal handler may raise it.
std::atomic<unsigned> resizes{0};

}  // namespace

// Only counts, since writing to a stream is not allowed in a signal handler; the next setPosition
// sees the difference and redraws.
void noteTerminalResized() { resizes.fetch_add(1, std::memory_order_relaxed); }

TerminalSinks::TerminalSinks(std::ostream& err, bool showProgress, std::string subject,
                             TerminalColumns columns)
    : err_(err),
      showProgress_(showProgress),
      subject_(std::move(subject)),
      columns_(std::move(columns)),
      resizesSeen_(resizes.load(std::memory_order_relaxed)) {}

TerminalSinks::~TerminalSinks() { finish(); }

void TerminalSinks::translate(std::string message, std::string toolText) {
    translations_[std::move(message)] = std::move(toolText);
}

bool TerminalSinks::drawing() const { return showProgress_ && started_ && !ended_; }

void TerminalSinks::setStatusText(std::string_view text) {
    status_ = text;
    started_ = true;
    // -1 equals no real percentage, so the next position that arrives while drawing is sure to be
    // drawn.
    drawnPercent_ = -1;
    if (drawing()) redraw();
}

void TerminalSinks::setRange(std::int32_t n) {
    range_ = n;
    position_ = 0;
    drawnPercent_ = -1;
    if (drawing()) redraw();
}

void TerminalSinks::setPosition(std::int32_t position) {
    position_ = position;
    if (!drawing()) return;
    // Computed in 64 bits, as position times 100 can overflow 32. With a range of 300, positions 3
    // to 5 all give 1% and cost one redraw.
    const std::int64_t percent =
        range_ > 0 ? std::clamp<std::int64_t>(std::int64_t{position} * 100 / range_, 0, 100) : 0;
    if (percent != drawnPercent_ || resizes.load(std::memory_order_relaxed) != resizesSeen_) redraw();
}

void TerminalSinks::redraw() {
    const int percent =
        range_ > 0
            ? static_cast<int>(std::clamp<std::int64_t>(std::int64_t{position_} * 100 / range_, 0, 100))
            : 0;
    // Read before the width is asked for, so a resize in between still counts as new next time.
    resizesSeen_ = resizes.load(std::memory_order_relaxed);
    // The last column stays free: a character there makes some terminals
    // wrap, and the next redraw would start on a new line.
    const int columns = columns_ ? columns_() : 0;
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    std::string text = status_;
    int bar = kBarWidth;
    if (room > 0) {
        if (text.size() + kFrame + kNarrowestBar > room)
            text.resize(room > kFrame + kNarrowestBar ? room - kFrame - kNarrowestBar : 0);
        // The bar takes what the text leaves: 80 columns give room 79, and a text of 20 leaves 79
        // - 20 - 8 = 51.
        bar = static_cast<int>(room - text.size() - kFrame);
        if (bar < 0) bar = 0;
    }
    const int filled = percent * bar / 100;
    std::string line = text;
    line += " [";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(bar - filled), '.');
    line += "] ";
    const std::string number = std::to_string(percent);
    line.append(3 - std::min<std::size_t>(3, number.size()), ' ');
    line += number;
    line += '%';
    // Blank out what a longer previous line left behind, within the
    // terminal's width.
    const std::size_t length = line.size();
    const std::size_t blank = room > 0 ? std::min(drawnLength_, room) : drawnLength_;
    if (length < blank) line.append(blank - length, ' ');
    err_ << '\r' << line << std::flush;
    drawnLength_ = length;
    drawnPercent_ = percent;
    lineOpen_ = true;
}

void TerminalSinks::finish() {
    // Makes repeated calls harmless, which endProgress() and the destructor rely on.
    if (!lineOpen_) return;
    err_ << '\n' << std::flush;
    lineOpen_ = false;
    drawnLength_ = 0;
    drawnPercent_ = -1;
}

void TerminalSinks::endProgress() {
    finish();
    ended_ = true;
}

void TerminalSinks::showError(std::string_view text) {
    errorShown_ = true;
    finish();
    const auto known = translations_.find(text);
    std::string shown = known != translations_.end() ? known->second : plainText(text);
    // A message that starts with the archive's name says it once, in front.
    if (!subject_.empty() && shown.size() > subject_.size() + 1 &&
        shown.compare(0, subject_.size(), subject_) == 0 && shown[subject_.size()] == ' ')
        shown.erase(0, subject_.size() + 1);
    err_ << "blockarc: " << subject_ << ": " << shown << '\n' << std::flush;
}

void TerminalSinks::showDone(std::string_view text) { doneText_ = text; }

// Joins a message of several lines into one: "Verdata bad!\r\nTry again!" becomes "verdata bad!;
// Try again". Only exclamation marks at the very end go, and a run of line breaks that starts with
// a CR gives a single "; ".
std::string TerminalSinks::plainText(std::string_view message) {
    while (!message.empty() && (message.back() == '!' || message.back() == '\r'))
        message.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\n') continue;
        if (c != '\r') {
            out += c;
            continue;
        }
        while (i + 1 < message.size() && (message[i + 1] == '\r' || message[i + 1] == '\n')) ++i;
        out += "; ";
    }
    // "Verdata ..." -> "verdata ...", but an abbreviation keeps its capitals.
    if (out.size() > 1 && std::isupper(static_cast<unsigned char>(out[0])) &&
        !std::isupper(static_cast<unsigned char>(out[1])))
        out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

}  // namespace blockarc
