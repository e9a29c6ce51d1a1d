// Serialises a module description into FastTracker 2 XM bytes (version 1.04, 1.03 or 1.02):
// little-endian header and order table, packed patterns, instrument headers and delta-encoded
// or 4-bit packed sample data.
#include "tools/xm/xm_writer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace xm {
namespace {

// Turns a Module into the bytes of an XM file, and optionally saves them. write_module first runs
// check_module over the whole description, so the writing functions can narrow values and index
// lists without further tests. They then append to one shared byte vector, in an order that
// depends on the version, because XM is read front to back. Broken rules surface as
// std::invalid_argument, which save_module turns into false and a message.
constexpr int kHeaderSize = 276;  // counted from the header-size field itself
constexpr int kPatternHeaderSize = 9;
// One byte less than the newer header: 4 for the size, 1 for the packing type, 1 for the rows and
// 2 for the packed size.
constexpr int kOldPatternHeaderSize = 8;  // version 1.02: the row count takes one byte
constexpr uint8_t kPacked4BitMark = 0xAD;
// The steps of 4-bit packed samples: small ones for smooth waves, large ones for edges.
constexpr int8_t kPackedSteps[16] = {0,  1,  2,  4,  8,   16,  32,  64,
                                     -1, -2, -4, -8, -16, -32, -64, -128};
constexpr int kInstrumentHeaderSize = 263;  // FT2's size for an instrument with samples
constexpr int kSampleHeaderSize = 40;
constexpr int kMaxEnvelopePoints = 12;

// Appends little-endian values to a vector owned by the caller, which must outlive it. It keeps no
// position of its own, so several writers, and direct inserts, can take turns on the same vector.
class Bytes {
public:
    explicit Bytes(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // Fixed-width text field: cut to size, padded with zero bytes.
    void text(const std::string& s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

private:
    std::vector<uint8_t>& out_;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument("XM writer: " + what);
}

// Counts the vector that sixteen_bit selects; whatever the other one holds is ignored, here and
// when the data is written.
uint32_t sample_frames(const Sample& s) {
    return static_cast<uint32_t>(s.sixteen_bit ? s.data16.size() : s.data8.size());
}

// A negative sustain or loop index means there is none. An envelope without points passes only
// with all three negative, as even index 0 is then out of range.
void check_envelope(const Envelope& e, const std::string& where) {
    const int n = static_cast<int>(e.points.size());
    if (n > kMaxEnvelopePoints) fail(where + " has more than 12 envelope points");
    for (int i = 0; i < n; ++i) {
        if (e.points[i].value > 64) fail(where + " has an envelope value above 64");
        if (i > 0 && e.points[i].tick <= e.points[i - 1].tick)
            fail(where + " has envelope ticks that do not increase");
    }
    if (e.sustain_point >= n) fail(where + " has a sustain point outside its envelope");
    if ((e.loop_start >= 0) != (e.loop_end >= 0)) fail(where + " has half an envelope loop");
    // Start and end are point indices, both inclusive, so a loop on a single point is accepted.
    if (e.loop_start >= 0 && (e.loop_end >= n || e.loop_start > e.loop_end))
        fail(where + " has an envelope loop outside its envelope");
}

// Runs before the first byte is written, so a module that fails leaves no partial output. A new
// field or a wider range needs its check here, since the writers cast without looking.
void check_module(const Module& m) {
    if (m.version != 0x0102 && m.version != 0x0103 && m.version != 0x0104)
        fail("version must be 0x0102, 0x0103 or 0x0104");
    // The cut is made at the end of the file, so the last thing written must be an instrument
    // header with no sample data after it. That holds only for 1.04, where the older order ends
    // otherwise.
    if (m.short_end_bytes > 0) {
        if (m.instruments.empty() || !m.instruments.back().samples.empty())
            fail("a short end needs a last instrument without samples");
        if (m.version != 0x0104) fail("a short end cuts the last instrument of a 1.04 file");
        // At most 263 - 4 = 259 bytes may go, which leaves the 4-byte size field.
        if (m.short_end_bytes > kInstrumentHeaderSize - 4)
            fail("a short end must leave the last instrument's header size");
    }
    if (m.channels < 2 || m.channels > 32 || m.channels % 2 != 0)
        fail("channel count must be even and 2..32");
    if (m.orders.empty() || m.orders.size() > 256) fail("order list must hold 1..256 entries");
    if (m.restart_position < 0 || m.restart_position >= static_cast<int>(m.orders.size()))
        fail("restart position outside the order list");
    if (m.patterns.empty() || m.patterns.size() > 256) fail("pattern count must be 1..256");
    if (m.instruments.size() > 128) fail("more than 128 instruments");
    if (m.speed < 1 || m.speed > 31) fail("speed must be 1..31");
    if (m.tempo < 32 || m.tempo > 255) fail("tempo must be 32..255");
    for (uint8_t o : m.orders)
        if (o >= m.patterns.size()) fail("order list names a missing pattern");
    for (std::size_t p = 0; p < m.patterns.size(); ++p) {
        const Pattern& pat = m.patterns[p];
        const std::string where = "pattern " + std::to_string(p);
        if (pat.rows < 1 || pat.rows > 256) fail(where + " must have 1..256 rows");
        // A pattern may be narrower than the module; write_pattern fills the channels it lacks.
        if (pat.channels < 0 || pat.channels > m.channels) fail(where + " has too many channels");
        if (pat.cells.size() != static_cast<std::size_t>(pat.rows) * pat.channels)
            fail(where + " cell count differs from rows x channels");
        for (const Cell& c : pat.cells) {
            if (c.note > kNoteOff) fail(where + " holds a note above 97");
            if (c.instrument > 128) fail(where + " holds an instrument above 128");
            if (c.effect > 35) fail(where + " holds an effect above 35");
        }
    }
    for (std::size_t i = 0; i < m.instruments.size(); ++i) {
        const Instrument& ins = m.instruments[i];
        const std::string where = "instrument " + std::to_string(i + 1);
        if (ins.samples.size() > 16) fail(where + " has more than 16 samples");
        // An instrument without samples may hold any note map, as there is nothing for it to point
        // at.
        for (uint8_t s : ins.note_sample)
            if (!ins.samples.empty() && s >= ins.samples.size())
                fail(where + " maps a note to a missing sample");
        check_envelope(ins.volume_envelope, where);
        check_envelope(ins.panning_envelope, where);
        if (ins.fadeout > 0xFFF) fail(where + " fadeout above 4095");
        for (const Sample& s : ins.samples) {
            const uint64_t frames = sample_frames(s);
            // The limit is on bytes, and the 64-bit frame count keeps the doubling for 16-bit data
            // from wrapping.
            if (frames * (s.sixteen_bit ? 2 : 1) > 0x7FFFFFFF) fail(where + " sample too long");
            if (s.loop_type > 2) fail(where + " sample loop type must be 0..2");
            if (s.volume > 64) fail(where + " sample volume above 64");
            if (s.packed_4bit && s.sixteen_bit) fail(where + " packs a 16-bit sample");
            // Summed in 64 bits, so a large start plus a large length cannot wrap round to a small
            // end.
            if (s.loop_type != 0 &&
                (s.loop_length == 0 || uint64_t{s.loop_start} + s.loop_length > frames))
                fail(where + " sample loop outside its data");
        }
    }
}

// One row cell in FT2's packed form: a flag byte (bit 7 set) naming the fields that follow, or
// all five bytes raw when every field is present (shorter than flag plus five).
void write_cell(Bytes& out, const Cell& c) {
    // Bit 7 tells a flag byte from a raw note, which works because check_module keeps notes at 97
    // or below. Note 49 with instrument 1 and nothing else becomes 0x83, 49, 1; an empty cell is
    // the single byte 0x80. Zero means absent, so an effect number of 0 with a parameter is stored
    // as the parameter alone.
    uint8_t flags = 0x80;
    if (c.note) flags |= 0x01;
    if (c.instrument) flags |= 0x02;
    if (c.volume) flags |= 0x04;
    if (c.effect) flags |= 0x08;
    if (c.param) flags |= 0x10;
    if (flags == 0x9F) {
        out.u8(c.note);
        out.u8(c.instrument);
        out.u8(c.volume);
        out.u8(c.effect);
        out.u8(c.param);
        return;
    }
    out.u8(flags);
    if (c.note) out.u8(c.note);
    if (c.instrument) out.u8(c.instrument);
    if (c.volume) out.u8(c.volume);
    if (c.effect) out.u8(c.effect);
    if (c.param) out.u8(c.param);
}

void write_pattern(std::vector<uint8_t>& file, const Pattern& pat, int channels, uint16_t version) {
    // Packed into a buffer of its own, because the header in front of the cells holds their packed
    // size.
    std::vector<uint8_t> data;
    Bytes packed(data);
    const Cell empty{};
    for (int r = 0; r < pat.rows; ++r)
        for (int ch = 0; ch < channels; ++ch)
            write_cell(packed, ch < pat.channels ? pat.at(r, ch) : empty);
    // Within check_module's limits the largest pattern is 256 rows * 32 channels * 5 bytes =
    // 40960, so this matters only if those limits are raised.
    if (data.size() > 0xFFFF) fail("packed pattern larger than 65535 bytes");
    Bytes out(file);
    if (version == 0x0102) {
        out.u32(kOldPatternHeaderSize);
        out.u8(0);  // packing type
        // Stored less one, so that 256 rows fit the byte as 255.
        out.u8(static_cast<uint32_t>(pat.rows - 1));
    } else {
        out.u32(kPatternHeaderSize);
        out.u8(0);
        out.u16(static_cast<uint32_t>(pat.rows));
    }
    out.u16(static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
}

// Bit 0 turns the envelope on, bit 1 the sustain point and bit 2 the loop. The flags are what
// tells no sustain or loop from one at point 0, since the header stores both as 0.
uint8_t envelope_flags(const Envelope& e) {
    if (e.points.empty()) return 0;
    uint8_t flags = 1;
    if (e.sustain_point >= 0) flags |= 2;
    if (e.loop_start >= 0) flags |= 4;
    return flags;
}

// Fills all 12 slots, 48 bytes, whatever the envelope holds, so the fields after it keep their
// offsets.
void write_envelope_points(Bytes& out, const Envelope& e) {
    for (int i = 0; i < kMaxEnvelopePoints; ++i) {
        if (i < static_cast<int>(e.points.size())) {
            out.u16(e.points[i].tick);
            out.u16(e.points[i].value);
        } else {
            out.u32(0);
        }
    }
}

// 4-bit packing: each value takes the step that brings the running value nearest to it without
// leaving the 8-bit range; two values a byte, the first in the low nibble.
void write_packed_4bit(Bytes& out, const std::vector<int8_t>& values) {
    // The step table leads the data, so the nibbles that follow are indices into it.
    for (int8_t step : kPackedSteps) out.u8(static_cast<uint8_t>(step));
    int running = 0;
    uint8_t byte = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Step 0 leaves the running value where it is, which is in range, so there is a valid
        // choice even when the others are skipped. On a tie the earlier step stays. For the values
        // 5, 5 the first takes step 4 (index 3) and the second step 1 (index 1), which makes the
        // byte 0x13.
        int best = 0;
        for (int k = 1; k < 16; ++k) {
            const int next = running + kPackedSteps[k];
            if (next < -128 || next > 127) continue;
            if (std::abs(values[i] - next) < std::abs(values[i] - (running + kPackedSteps[best])))
                best = k;
        }
        // Moves on from the value a player will have rebuilt, not from the wanted one, so the next
        // step can make up for what this one missed.
        running += kPackedSteps[best];
        if (i % 2 == 0) {
            byte = static_cast<uint8_t>(best);
        } else {
            out.u8(byte | static_cast<uint8_t>(best << 4));
        }
    }
    // An odd count leaves a last value in the low nibble, with the high nibble 0; the data is thus
    // 16 + (n + 1) / 2 bytes long.
    if (values.size() % 2 != 0) out.u8(byte);
}

// Sample data: each value stored as the difference from the one before, wrapping in 8 or 16
// bits, or 4-bit packed.
void write_sample_data(Bytes& out, const Sample& s) {
    if (s.packed_4bit) {
        write_packed_4bit(out, s.data8);
    } else if (s.sixteen_bit) {
        // Starts from 0 for every sample, so the first value is stored as it is. Unsigned
        // arithmetic gives the wrap: 100, 98 is stored as 100, 65534.
        uint16_t previous = 0;
        for (int16_t v : s.data16) {
            const uint16_t u = static_cast<uint16_t>(v);
            out.u16(static_cast<uint16_t>(u - previous));
            previous = u;
        }
    } else {
        // The same in 8 bits: going from 127 to -128 is stored as 1.
        uint8_t previous = 0;
        for (int8_t v : s.data8) {
            const uint8_t u = static_cast<uint8_t>(v);
            out.u8(static_cast<uint8_t>(u - previous));
            previous = u;
        }
    }
}

// Writes the full 263 bytes even for an instrument without samples. The other fields take 167, so
// note_sample must supply 96; adding or dropping a field here shifts the rest and breaks the
// stated size.
void write_instrument_headers(std::vector<uint8_t>& file, const Instrument& ins) {
    Bytes out(file);
    out.u32(kInstrumentHeaderSize);
    out.text(ins.name, 22);
    out.u8(0);  // type
    out.u16(static_cast<uint32_t>(ins.samples.size()));
    out.u32(kSampleHeaderSize);
    for (uint8_t s : ins.note_sample) out.u8(s);
    write_envelope_points(out, ins.volume_envelope);
    write_envelope_points(out, ins.panning_envelope);
    out.u8(static_cast<uint32_t>(ins.volume_envelope.points.size()));
    out.u8(static_cast<uint32_t>(ins.panning_envelope.points.size()));
    // Both envelopes' indices come before both flag bytes. Negative indices become 0.
    for (const Envelope* e : {&ins.volume_envelope, &ins.panning_envelope}) {
        out.u8(static_cast<uint32_t>(e->sustain_point < 0 ? 0 : e->sustain_point));
        out.u8(static_cast<uint32_t>(e->loop_start < 0 ? 0 : e->loop_start));
        out.u8(static_cast<uint32_t>(e->loop_end < 0 ? 0 : e->loop_end));
    }
    out.u8(envelope_flags(ins.volume_envelope));
    out.u8(envelope_flags(ins.panning_envelope));
    out.zeros(4);  // auto-vibrato type, sweep, depth, rate
    out.u16(ins.fadeout);
    out.zeros(22);  // reserved

    // Lengths and loop points are stored in bytes, twice the frame count for 16-bit data.
    for (const Sample& s : ins.samples) {
        // 100 frames of 16-bit data with a loop of 20 frames from 10 are written as 200, 20 and
        // 40. A 4-bit packed sample counts one per value, so its length field is not the number of
        // bytes it takes in the file.
        const uint32_t bytes_per_frame = s.sixteen_bit ? 2 : 1;
        const bool looped = s.loop_type != 0;
        out.u32(sample_frames(s) * bytes_per_frame);
        // Without a loop both fields are 0, whatever the sample holds, as check_module tests them
        // only for looped samples.
        out.u32(looped ? s.loop_start * bytes_per_frame : 0);
        out.u32(looped ? s.loop_length * bytes_per_frame : 0);
        out.u8(s.volume);
        out.u8(static_cast<uint8_t>(s.finetune));
        // The loop type, 0..2, fills the low two bits, and bit 4 marks 16-bit data.
        out.u8(static_cast<uint32_t>(s.loop_type) | (s.sixteen_bit ? 0x10u : 0u));
        out.u8(s.panning);
        out.u8(static_cast<uint8_t>(s.relative_note));
        out.u8(s.packed_4bit ? kPacked4BitMark : 0);
        out.text(s.name, 22);
    }
}

}  // namespace

// out and the functions given file append to the same vector, so the order of the statements is
// the order of the bytes.
std::vector<uint8_t> write_module(const Module& m) {
    check_module(m);
    std::vector<uint8_t> file;
    Bytes out(file);
    out.text("Extended Module: ", 17);
    out.text(m.name, 20);
    out.u8(0x1A);
    out.text(m.tracker, 20);
    out.u16(m.version);
    out.u32(kHeaderSize);
    out.u16(static_cast<uint32_t>(m.orders.size()));
    out.u16(static_cast<uint32_t>(m.restart_position));
    out.u16(static_cast<uint32_t>(m.channels));
    out.u16(static_cast<uint32_t>(m.patterns.size()));
    out.u16(static_cast<uint32_t>(m.instruments.size()));
    out.u16(m.linear_frequencies ? 1 : 0);
    out.u16(static_cast<uint32_t>(m.speed));
    out.u16(static_cast<uint32_t>(m.tempo));
    // The table takes 256 bytes however short the order list is: 4 for the size field, 16 for the
    // eight values above and 256 here make the 276 of kHeaderSize.
    for (int i = 0; i < 256; ++i) out.u8(i < static_cast<int>(m.orders.size()) ? m.orders[i] : 0);
    if (m.version == 0x0104) {
        for (const Pattern& p : m.patterns) write_pattern(file, p, m.channels, m.version);
        // Each instrument's sample data follows all of its headers.
        for (const Instrument& ins : m.instruments) {
            write_instrument_headers(file, ins);
            for (const Sample& s : ins.samples) write_sample_data(out, s);
        }
        // check_module has made sure that a cut falls inside the last instrument's header.
        file.resize(file.size() - m.short_end_bytes);
    } else {
        // Versions 1.02 and 1.03 hold all instrument headers first, then the patterns, then all
        // sample data in instrument order.
        for (const Instrument& ins : m.instruments) write_instrument_headers(file, ins);
        for (const Pattern& p : m.patterns) write_pattern(file, p, m.channels, m.version);
        for (const Instrument& ins : m.instruments)
            for (const Sample& s : ins.samples) write_sample_data(out, s);
    }
    return file;
}

// Builds the bytes before opening the file, so a module that fails its checks does not empty an
// existing one. error is set only when the result is false.
bool save_module(const Module& module, const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    try {
        bytes = write_module(module);
    } catch (const std::invalid_argument& e) {
        error = e.what();
        return false;
    }
    // The pointer closes the file on each return below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    // fwrite may just fill a buffer, so the flush is needed to learn of a full disk while it can
    // still be reported. After a failure here the partly written file stays at path.
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
        std::fflush(f.get()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace xm
