/*
 * Names a file from its leading bytes and builds the error line for one the decoder refused. The
 * path form of fail_to_open reads up to kIdentifyBytes and hands them to the other form, which
 * calls identify and chooses a message by whether an enabled backend reads that kind. identify
 * compares signatures in a fixed order, sends WAVE, Wave64 and Ogg heads to helpers that look
 * further inside, and leaves the loose MPEG sync test for last. Only the head is examined, so the
 * name is what the file claims to be and says nothing about the rest.
 */
#include "identify.h"
#include "common.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bvcli {

namespace {

// The head of the file, with bounds-checked access: every field read past its end is absent.
struct bytes {
    // Borrowed, not owned: the caller's buffer has to outlive this view.
    const unsigned char* p;
    size_t size;
    bool has(size_t offset, const char* text, size_t length) const {
        // Compared by subtraction because offset + length could wrap around; the first test keeps
        // size - offset from going below zero.
        return offset <= size && length <= size - offset &&
               std::memcmp(p + offset, text, length) == 0;
    }
    // Takes the length from the literal and drops its terminating zero, so "fmt " compares exactly
    // four bytes.
    template <size_t N> bool has(size_t offset, const char (&text)[N]) const {
        return has(offset, text, N - 1);
    }
    bool fits(size_t offset, size_t length) const {
        return offset <= size && length <= size - offset;
    }
    // Reads a little-endian number of up to four bytes, starting from the last: 10 27 gives
    // 0x2710, or 10000. It does not check bounds, so callers use fits first.
    uint32_t le(size_t offset, int count) const {
        uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | p[offset + static_cast<size_t>(i)];
        return value;
    }
    uint64_t le64(size_t offset) const { return uint64_t{le(offset + 4, 4)} << 32 | le(offset, 4); }
};

// The WAVE format tags the WAV backend decodes: PCM, Microsoft ADPCM, IEEE float, A-law, mu-law,
// IMA ADPCM.
bool wav_tag_is_read(uint32_t tag) {
    return tag == 0x1 || tag == 0x2 || tag == 0x3 || tag == 0x6 || tag == 0x7 || tag == 0x11;
}

std::string wav_codec_name(uint32_t tag) {
    switch (tag) {
        case 0x0031: return "GSM 6.10";
        case 0x0050: return "MPEG audio";
        case 0x0055: return "MP3";
        case 0x00FF:
        case 0x1610: return "AAC";
        case 0x0161:
        case 0x0162:
        case 0x0163: return "WMA";
        case 0x2000: return "AC-3";
        case 0x2001: return "DTS";
        case 0xF1AC: return "FLAC";
        default: {
            char text[32];
            // A tag without a name here is still shown by number, for example "format tag 0x0022".
            std::snprintf(text, sizeof(text), "format tag 0x%04X", static_cast<unsigned>(tag));
            return text;
        }
    }
}

// The fmt chunk's tag (the sub-format's for an extensible fmt), looked for among the chunks that
// fit the head; 0 when it is not there. Wave64 chunks carry GUIDs whose first four bytes are the
// RIFF ids, 64-bit sizes that include their 24-byte header, and 8-byte alignment.
uint32_t wav_format_tag(const bytes& b, bool wave64) {
    // The first chunk follows the file header: 4 + 4 + 4 bytes in RIFF, and 16 + 8 + 16 in Wave64,
    // where ids are GUIDs and the size has 64 bits.
    size_t at = wave64 ? 40 : 12;
    const size_t header = wave64 ? 24 : 8;
    while (b.fits(at, header)) {
        const uint64_t declared = wave64 ? b.le64(at + 16) : b.le(at + 4, 4);
        // Bounding the size also keeps the sums below from wrapping, since a Wave64 size can hold
        // any 64-bit value.
        if (declared > b.size) return 0; // the chunk runs past the head
        if (b.has(at, "fmt ")) {
            const size_t body = at + header;
            if (!b.fits(body, 2)) return 0;
            const uint32_t tag = b.le(body, 2);
            // 0xFFFE marks an extensible fmt, whose sub-format GUID starts 24 bytes into the body
            // and carries the actual tag in its first two bytes.
            if (tag == 0xFFFE && b.fits(body + 24, 2)) return b.le(body + 24, 2);
            return tag;
        }
        // Distance to the next chunk. A RIFF size leaves out the 8-byte header and is padded to
        // even, so 5 gives 8 + 5 + 1 = 14; a Wave64 size of 30 is rounded up to 32. One below 24
        // cannot hold its own header and becomes 0.
        const uint64_t next = wave64 ? (declared < 24 ? 0 : (declared + 7) / 8 * 8)
                                     : header + declared + (declared & 1);
        // A step of 0 would loop forever, and one past the head has nothing left to read. The
        // subtraction cannot wrap, because the loop condition has shown that at lies within the
        // head.
        if (next == 0 || next > b.size - at) return 0;
        at += static_cast<size_t>(next);
    }
    return 0;
}

identity wav(const bytes& b, bool wave64) {
    const uint32_t tag = wav_format_tag(b, wave64);
    // Tag 0 means that the codec was not found in the head, so the file is called plain WAV
    // without guessing at its contents.
    if (tag != 0 && !wav_tag_is_read(tag)) {
        return {"WAV with " + wav_codec_name(tag) + " data", bv_encoding_format_unknown,
                "WAV with PCM, IEEE float, A-law, mu-law or ADPCM data"};
    }
    return {"WAV", bv_encoding_format_wav};
}

identity ogg(const bytes& b) {
    // The first page's segment table, then the first packet, which names the codec.
    if (!b.fits(26, 1)) return {"Ogg"};
    // The page header has 27 bytes, the last of which counts the one-byte segment entries that
    // follow; with a count of 1 the packet starts at 28.
    const size_t packet = 27 + size_t{b.p[26]};
    if (b.has(packet, "\x01vorbis")) return {"Ogg Vorbis"};
    if (b.has(packet, "OpusHead")) return {"Ogg Opus"};
    // The octal escape ends after three digits; a hex escape would take the F of FLAC as another
    // digit.
    if (b.has(packet, "\177FLAC")) return {"Ogg FLAC", bv_encoding_format_flac};
    if (b.has(packet, "Speex   ")) return {"Ogg Speex"};
    if (b.has(packet, "\x80theora")) return {"Ogg Theora video"};
    return {"Ogg"};
}

// An MPEG audio frame header at the start: 11 sync bits, a valid version, layer, bitrate and rate.
identity mpeg_audio(const bytes& b) {
    if (!b.fits(0, 3) || b.p[0] != 0xFF || (b.p[1] & 0xE0) != 0xE0) return {};
    const unsigned version = b.p[1] >> 3 & 3;
    const unsigned layer = b.p[1] >> 1 & 3;
    // The mask ignores the version and protection bits, so 0xF1 and 0xF9 both match. This has to
    // precede the next test, which rejects layer bits 00.
    if ((b.p[1] & 0xF6) == 0xF0) return {"AAC (ADTS)"}; // sync 0xFFF with layer bits 00
    // Rejects the reserved version and layer, the invalid bitrate index 15 and the reserved rate
    // index 3, which weeds out chance matches of the sync bits.
    if (version == 1 || layer == 0 || (b.p[2] >> 4) == 15 || (b.p[2] >> 2 & 3) == 3) return {};
    static const char* const kLayers[] = {"", "MP3", "MPEG audio Layer II", "MPEG audio Layer I"};
    // The layer bits count backwards: a second byte of 0xFB has layer bits 01, which is Layer III,
    // or MP3. All three layers are assigned to the MP3 backend.
    return {kLayers[layer], bv_encoding_format_mp3};
}

} // namespace

identity identify(const unsigned char* pHead, size_t size) {
    const bytes b{pHead, size};
    // RIFF is a container for several kinds of file, so the form type at offset 8 decides; an
    // unlisted one stays unknown.
    if (b.has(0, "RIFF") || b.has(0, "RF64")) {
        if (b.has(8, "WAVE")) return wav(b, false);
        if (b.has(8, "AVI ")) return {"AVI video"};
        if (b.has(8, "RMID")) return {"RIFF MIDI"};
        return {};
    }
    // Wave64 starts with a full GUID in which the id is lower case, so it cannot match the RIFF
    // test above.
    if (b.has(0, "riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16)) return wav(b, true);
    if (b.has(0, "BW64")) return {"BW64"};
    if (b.has(0, "OggS")) return ogg(b);
    if (b.has(0, "fLaC")) return {"FLAC", bv_encoding_format_flac};
    // An ID3 tag at the start is taken to mean MP3; what follows the tag is not examined.
    if (b.has(0, "ID3")) return {"MP3", bv_encoding_format_mp3};
    if (b.has(0, "FORM") && b.has(8, "AIFF")) return {"AIFF"};
    if (b.has(0, "FORM") && b.has(8, "AIFC")) return {"AIFF-C"};
    if (b.has(0, "caff")) return {"CAF"};
    // The signature sits at offset 4, after the size of the first box.
    if (b.has(4, "ftyp")) return {"MPEG-4 (M4A, MP4)"};
    if (b.has(0, "wvpk")) return {"WavPack"};
    if (b.has(0, "MAC ")) return {"Monkey's Audio"};
    if (b.has(0, "MPCK") || b.has(0, "MP+")) return {"Musepack"};
    if (b.has(0, "TTA1")) return {"TTA"};
    if (b.has(0, ".snd")) return {"Sun AU"};
    if (b.has(0, "DSD ")) return {"DSF"};
    if (b.has(0, "FRM8")) return {"DSDIFF"};
    if (b.has(0, "#!AMR")) return {"AMR"};
    if (b.has(0, "MThd")) return {"MIDI"};
    if (b.has(0, "\x1a\x45\xdf\xa3")) return {"Matroska (MKA, MKV, WebM)"};
    if (b.has(0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11", 8)) return {"ASF (WMA, WMV)"};
    // Tried last because a few header bits are weaker evidence than a signature; without a match
    // the identity has an empty name.
    return mpeg_audio(b);
}

std::string readable_formats() {
    const struct {
        bv_encoding_format format;
        const char* name;
    } formats[] = {{bv_encoding_format_wav, "WAV"},
                   {bv_encoding_format_flac, "FLAC"},
                   {bv_encoding_format_mp3, "MP3"},
                   {bv_encoding_format_vorbis, "Ogg Vorbis"}};
    std::vector<std::string> names;
    for (const auto& f : formats) {
        if (bv_is_decoding_backend_enabled(f.format)) names.emplace_back(f.name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with "and", the others with commas: three names give "WAV, FLAC
        // and MP3", two give "WAV and FLAC".
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text.empty() ? "nothing" : text;
}

int fail_to_open(const std::string& path, bv_result result, const unsigned char* pHead,
                 size_t headSize) {
    // Other failures, such as a missing file, are not about the content, so the library's
    // description is enough.
    if (result != BV_INVALID_FILE && result != BV_NO_BACKEND) return fail(path, result);
    const std::string reads = "brivane reads " + readable_formats();
    if (headSize == 0) return fail(path, BV_INVALID_FILE, "empty; " + reads);
    const identity what = identify(pHead, headSize);
    if (what.name.empty()) return fail(path, BV_INVALID_FILE, "not a known audio format; " + reads);
    // A backend for this format is present and still refused the file, so the fault is put on the
    // file and not on missing support.
    if (what.readBy != bv_encoding_format_unknown && bv_is_decoding_backend_enabled(what.readBy)) {
        return fail(path, BV_INVALID_FILE, "damaged or unusual " + what.name);
    }
    // Reached when no enabled backend is recorded for the format. A WAV with an unread codec names
    // the WAV encodings that are read, because a list containing just "WAV" would seem to
    // contradict the refusal.
    print_error_line(path + ": " + what.name + " is not supported (" +
                     (what.readInstead.empty() ? reads : "brivane reads " + what.readInstead) +
                     ")");
    return kExitFailure;
}

int fail_to_open(const std::string& path, bv_result result) {
    // Through the library's own files, so that the path means what it meant to the decoder.
    bv_vfs_file file = nullptr;
    // If the file cannot be opened again, the decoder's original result is reported, not the error
    // from this second attempt.
    if ((result != BV_INVALID_FILE && result != BV_NO_BACKEND) ||
        bv_vfs_or_default_open(nullptr, path.c_str(), BV_OPEN_MODE_READ, &file) != BV_SUCCESS) {
        return fail(path, result);
    }
    unsigned char head[kIdentifyBytes];
    size_t headSize = 0;
    // A read may deliver less than was asked for, so reading goes on until the buffer is full or
    // nothing more arrives.
    while (headSize < sizeof(head)) {
        size_t got = 0;
        bv_vfs_or_default_read(nullptr, file, head + headSize, sizeof(head) - headSize, &got);
        // Judged by the count alone: 0 covers the end of the file, and a count above the request
        // would push headSize past the buffer.
        if (got == 0 || got > sizeof(head) - headSize) break;
        headSize += got;
    }
    bv_vfs_or_default_close(nullptr, file);
    // An empty file arrives here with headSize 0, which the other form reports as empty.
    return fail_to_open(path, result, head, headSize);
}

} // namespace bvcli
