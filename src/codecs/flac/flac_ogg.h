// FLAC carried in Ogg: the pages of one logical stream (the one whose first packet is FLAC's
// identification packet) presented to the bit reader as the plain FLAC byte stream. Every page's
// CRC-32 is checked; pages of other streams, pages with a wrong checksum and bytes between pages
// are passed over.
#pragma once

#include "codecs/flac/flac.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t FLACDEC_OGG_CONTINUED_PACKET = 1;
inline constexpr uint8_t FLACDEC_OGG_FIRST_PAGE = 2;
inline constexpr uint8_t FLACDEC_OGG_LAST_PAGE = 4;
inline constexpr uint32_t FLACDEC_OGG_MAX_PAGE_BODY = 65307;
inline constexpr uint32_t FLACDEC_OGG_CAPTURE_CRC = 1605413199; // CRC-32 of "OggS"

struct flacdec_ogg_page_header {
    uint32_t capturePattern; // "OggS" read as a little-endian word
    uint8_t structureVersion;
    uint8_t headerType;
    uint64_t granulePosition; // all ones: no packet ends on the page
    uint32_t serialNumber;
    uint32_t sequenceNumber;
    uint32_t checksum;
    uint8_t segmentCount;
    uint8_t segmentTable[255];
};

// Size of a page's body: the sum of its lacing values.
uint32_t flacdec_ogg_page_body_size(const flacdec_ogg_page_header& header);

// How a page with a wrong checksum is treated while pages are loaded.
enum flacdec_ogg_crc_mode : uint32_t {
    flacdec_ogg_crc_resync = 0, // passed over; the search goes on
    flacdec_ogg_crc_strict = 1, // passed over, but the call reports failure
};

// The Ogg state. It begins with the physical byte source (flacdec_ogg_source) and holds no
// pointer into itself, so the open can build it on the stack and copy it into the decoder's block.
struct flacdec_oggbs {
    flacdec_ogg_source source;
    uint64_t currentBytePos; // physical position: bytes read or skipped since the source's start
    uint64_t firstBytePos;   // physical position of the page with the identification packet
    uint32_t serialNumber;   // of the FLAC logical stream
    flacdec_ogg_page_header firstPageHeader;
    flacdec_ogg_page_header currentPageHeader;
    uint32_t pageBytesLeft; // body bytes of the current page not yet handed out
    uint32_t pageDataSize;  // body size of the current page
    uint8_t pageData[FLACDEC_OGG_MAX_PAGE_BODY];
};
static_assert(sizeof(flacdec_oggbs) <= FLACDEC_OGG_STATE_CAPACITY);

uint32_t flacdec_ogg_crc32_update(uint32_t crc, const uint8_t* pData, size_t size);

// Reads the header after the four capture bytes (pCRC32 holds their CRC), folding it into the
// CRC-32 with the checksum field as zeros; *pBytesRead grows by the bytes read. FLACDEC_AT_END on
// a short read.
flacdec_result flacdec_ogg_read_page_header(const flacdec_ogg_source& source,
                                            flacdec_ogg_page_header* pHeader, uint32_t* pBytesRead,
                                            uint32_t* pCRC32);

// Loads the next page of the FLAC stream into pageData. False when the source ends or refuses a
// seek, or (strict mode) when a page with a wrong checksum was passed over.
bool flacdec_ogg_goto_next_page(flacdec_oggbs* pOggbs, flacdec_ogg_crc_mode mode);

// Moves the physical source; start-relative moves set currentBytePos.
bool flacdec_ogg_seek_physical(flacdec_oggbs* pOggbs, uint64_t offset, flacdec_seek_origin origin);

// Physical position of the first byte of the current page.
uint64_t flacdec_ogg_current_page_start(const flacdec_oggbs* pOggbs);
