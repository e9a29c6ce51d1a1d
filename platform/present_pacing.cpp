// Pacing of the show's refreshes onto a display of another rate, the must-show marks, and the
// display model that the tests run it in.
#include "platform/present_pacing.h"

#include <algorithm>
#include <cstring>

#include "platform/backend.h"

PresentPacing::PresentPacing(int slots) {
    const int n = std::max(slots, 2);
    queue_.reserve(static_cast<std::size_t>(n));
    for (int s = n - 1; s >= 0; --s) free_.push_back(s);
}

void PresentPacing::reset() {
    for (const Waiting& w : queue_) free_.push_back(w.slot);
    queue_.clear();
}

void PresentPacing::leave_out(const Waiting& w) {
    ++stats_.left_out;
    if (w.must_show) ++stats_.must_show_left_out;
    free_.push_back(w.slot);
}

int PresentPacing::offer(uint64_t refresh, bool must_show) {
    ++stats_.offered;
    if (free_.empty()) {
        auto victim = std::find_if(queue_.begin(), queue_.end(),
                                   [](const Waiting& w) { return !w.must_show; });
        if (victim == queue_.end()) victim = queue_.begin();
        leave_out(*victim);
        queue_.erase(victim);
    }
    const int slot = free_.back();
    free_.pop_back();
    queue_.push_back({refresh, must_show, slot});
    return slot;
}

int PresentPacing::choose(uint64_t latest) {
    // The queue is oldest first: the pictures that may be shown now are a prefix of it.
    const auto due = static_cast<std::size_t>(
        std::find_if(queue_.begin(), queue_.end(),
                     [latest](const Waiting& w) { return w.refresh > latest; }) -
        queue_.begin());
    if (due == 0) return -1;
    const uint64_t newest = queue_[due - 1].refresh;
    std::size_t pick = due - 1;
    for (std::size_t i = 0; i + 1 < due; ++i) {
        if (queue_[i].must_show && newest - queue_[i].refresh <= kMostBehind) {
            pick = i;
            ++stats_.held_for_must_show;
            break;
        }
    }
    for (std::size_t i = 0; i < pick; ++i) leave_out(queue_[i]);
    const Waiting chosen = queue_[pick];
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(pick) + 1);
    free_.push_back(chosen.slot);
    last_chosen_ = chosen.refresh;
    ++stats_.shown;
    return chosen.slot;
}

int PresentPacing::take_newest() {
    if (queue_.empty()) return -1;
    for (std::size_t i = 0; i + 1 < queue_.size(); ++i) leave_out(queue_[i]);
    const Waiting chosen = queue_.back();
    queue_.clear();
    free_.push_back(chosen.slot);
    last_chosen_ = chosen.refresh;
    ++stats_.shown;
    return chosen.slot;
}

namespace {

// The marks not yet applied, each with the picture it was made on. Two may wait at once: a flash
// right before a step begins, whose first picture comes after the flash's.
constexpr std::size_t kMostMarks = 4;
struct PendingMark {
    uint8_t screen[kScreenBytes];
    uint8_t dac[256][3];
};
std::vector<PendingMark> marks;

bool same_picture(const PendingMark& m) {
    return std::memcmp(m.screen, Screen, kScreenBytes) == 0 &&
           std::memcmp(m.dac, Dac.rgb, sizeof m.dac) == 0;
}

}  // namespace

void platform_mark_refresh_important() {
    if (marks.size() == kMostMarks) marks.erase(marks.begin());
    PendingMark& m = marks.emplace_back();
    std::memcpy(m.screen, Screen, kScreenBytes);
    std::memcpy(m.dac, Dac.rgb, sizeof m.dac);
}

bool take_refresh_mark() {
    const std::size_t before = marks.size();
    std::erase_if(marks, [](const PendingMark& m) { return !same_picture(m); });
    return marks.size() != before;
}

void reset_refresh_marks() { marks.clear(); }

std::vector<int64_t> model_display(const std::vector<bool>& must_show, uint32_t display_rate_mhz,
                                   uint64_t display_phase_ns, uint64_t take_delay_ns) {
    std::vector<int64_t> shown;
    if (must_show.empty() || display_rate_mhz == 0) return shown;
    // Enough slots that only the pacing's own choices leave a picture out.
    PresentPacing pacing(8);
    std::vector<uint64_t> in_slot(8, 0);
    const double period_ns = 1e12 / display_rate_mhz;
    const uint64_t last_take = picture_start_ns(must_show.size() - 1) + take_delay_ns;
    std::size_t next = 0;
    int64_t on_display = -1;
    for (uint64_t m = 0;; ++m) {
        const auto t = display_phase_ns + static_cast<uint64_t>(static_cast<double>(m) * period_ns);
        if (t > last_take + static_cast<uint64_t>(period_ns)) break;
        while (next < must_show.size() && picture_start_ns(next) + take_delay_ns <= t) {
            in_slot[static_cast<std::size_t>(pacing.offer(next, must_show[next]))] = next;
            ++next;
        }
        const int slot = pacing.choose();
        if (slot >= 0) on_display = static_cast<int64_t>(in_slot[static_cast<std::size_t>(slot)]);
        shown.push_back(on_display);
    }
    return shown;
}
