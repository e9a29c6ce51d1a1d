// A 3x5 capital font and the box the Esc notice is drawn in.
#include "platform/escape_notice.h"

#include "platform/backend.h"

namespace {

// Draws one line of text into a packed pixel frame as a filled box with 3x5 bitmap letters over
// it. draw_escape_notice passes its fixed text to draw_text_box, which clips the text, places the
// box, fills it and then looks up each character's rows through glyph. Both the fill and the
// letters are written through put, so the fill has to come first. No state is kept between calls.
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;
constexpr int kAdvance = kGlyphWidth + 1;
constexpr int kPadding = 2;
constexpr uint8_t kBox[3] = {0, 0, 0};
constexpr uint8_t kInk[3] = {255, 255, 170};

// Rows top to bottom, three bits each, the leftmost pixel the highest bit.
constexpr uint8_t kLetters[26][kGlyphHeight] = {
    {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7},
    {7, 4, 6, 4, 4}, {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2},
    {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7}, {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2},
    {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5}, {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2},
    {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5}, {5, 5, 2, 2, 2},
    {7, 1, 2, 4, 7}};
constexpr uint8_t kDigits[10][kGlyphHeight] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
constexpr uint8_t kDash[kGlyphHeight] = {0, 0, 7, 0, 0};
constexpr uint8_t kColon[kGlyphHeight] = {0, 2, 0, 2, 0};
constexpr uint8_t kPoint[kGlyphHeight] = {0, 0, 0, 0, 2};
constexpr uint8_t kSlash[kGlyphHeight] = {1, 1, 2, 4, 4};
constexpr uint8_t kSpace[kGlyphHeight] = {0, 0, 0, 0, 0};

// The result points at five rows in static tables, so it stays valid and is never null; unknown
// characters get the blank glyph and still take up a cell.
const uint8_t* glyph(char c) {
    if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
    if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
    if (c >= '0' && c <= '9') return kDigits[c - '0'];
    if (c == '-') return kDash;
    if (c == ':') return kColon;
    if (c == '.') return kPoint;
    if (c == '/') return kSlash;
    return kSpace;
}

// Does no bounds check: the caller must keep x and y inside the frame, as draw_text_box does by
// limiting the length and the box row.
void put(uint8_t* frame, int channels, int x, int y, const uint8_t (&rgb)[3]) {
    uint8_t* p = frame + (static_cast<std::size_t>(y) * kScreenWidth + x) * channels;
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
}

}  // namespace

bool escape_notice_due() { return escape_keys_taken() == 1; }

void draw_escape_notice(uint8_t* frame, int channels) {
    draw_text_box(frame, channels, kEscapeNotice, -1);
}

void draw_text_box(uint8_t* frame, int channels, const std::string& text, int box_y) {
    const int box_h = kGlyphHeight + 2 * kPadding;
    // The + 1 is there because the last letter needs no gap after it: at 320 pixels, 317 / 4 gives
    // 79 letters, whose box is 319 wide.
    const int most = (kScreenWidth - 2 * kPadding + 1) / kAdvance;
    const int length = static_cast<int>(text.size()) < most ? static_cast<int>(text.size()) : most;
    if (length == 0) return;
    const int text_w = length * kAdvance - 1;
    const int box_w = text_w + 2 * kPadding;
    const int box_x = (kScreenWidth - box_w) / 2;
    // With a box 9 rows high on 200 rows, -1 becomes 190, which leaves the bottom row free.
    if (box_y < 0) box_y = kScreenHeight - box_h + box_y;
    // A box that would not fit whole is not drawn at all; -192 becomes -1 and stops here.
    if (box_y < 0 || box_y + box_h > kScreenHeight) return;
    for (int y = box_y; y < box_y + box_h; ++y) {
        for (int x = box_x; x < box_x + box_w; ++x) put(frame, channels, x, y, kBox);
    }
    for (int i = 0; i < length; ++i) {
        const uint8_t* rows = glyph(text[static_cast<std::size_t>(i)]);
        const int gx = box_x + kPadding + i * kAdvance;
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int col = 0; col < kGlyphWidth; ++col) {
                // Column 0 tests bit 2, so a row value of 6 inks the left and middle pixels.
                if ((rows[row] >> (kGlyphWidth - 1 - col) & 1) != 0) {
                    put(frame, channels, gx + col, box_y + kPadding + row, kInk);
                }
            }
        }
    }
}
