#include "formats/picture_text.h"

#include <zlib.h>

#include <cstdint>
#include <set>

namespace tr::formats {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

uint8_t byte_at(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }
uint32_t be16(std::string_view s, size_t i) { return (uint32_t{byte_at(s, i)} << 8) | byte_at(s, i + 1); }
uint32_t be32(std::string_view s, size_t i) { return (be16(s, i) << 16) | be16(s, i + 2); }
uint32_t le16(std::string_view s, size_t i) { return (uint32_t{byte_at(s, i + 1)} << 8) | byte_at(s, i); }
uint32_t le32(std::string_view s, size_t i) { return (le16(s, i + 2) << 16) | le16(s, i); }

// A compressed text chunk inflates to at most this much; what lies beyond is
// not read (a text of more than 16 MiB in a picture is no caption).
constexpr size_t kMaxInflated = size_t{16} << 20;

// The zlib stream `data` inflated, as far as it can be.
std::string inflated(std::string_view data) {
  std::string out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buffer[16384];
  int status = Z_OK;
  while (status == Z_OK && out.size() < kMaxInflated) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (z.avail_out == sizeof buffer && status == Z_OK) break;  // no progress
  }
  inflateEnd(&z);
  return out;
}

// The fields of a TIFF structure (a TIFF file, or the EXIF of a JPEG, PNG
// or WebP) that may hold text: ASCII fields and the ones known to hold text
// in other encodings, as text; other byte fields as binary. Values that are
// numbers (offsets of strips and thumbnails, sizes) are not read.
void add_tiff_fields(std::string_view tiff, std::vector<PictureChunk>* out) {
  if (tiff.size() < 8) return;
  const bool little = starts_with(tiff, "II");
  if (!little && !starts_with(tiff, "MM")) return;
  auto u16 = [&](size_t i) { return little ? le16(tiff, i) : be16(tiff, i); };
  auto u32 = [&](size_t i) { return little ? le32(tiff, i) : be32(tiff, i); };
  std::vector<uint32_t> pending{u32(4)};
  std::set<uint32_t> seen;
  while (!pending.empty() && seen.size() < 64) {
    const uint32_t ifd = pending.back();
    pending.pop_back();
    if (ifd == 0 || !seen.insert(ifd).second || size_t{ifd} + 2 > tiff.size()) continue;
    const uint32_t count = u16(ifd);
    for (uint32_t k = 0; k < count; ++k) {
      const size_t entry = size_t{ifd} + 2 + size_t{k} * 12;
      if (entry + 12 > tiff.size()) break;
      const uint32_t tag = u16(entry);
      const uint32_t type = u16(entry + 2);
      const uint32_t n = u32(entry + 4);
      // The EXIF, GPS and interoperability directories.
      if ((tag == 34665 || tag == 34853 || tag == 40965) && (type == 4 || type == 13)) {
        pending.push_back(u32(entry + 8));
        continue;
      }
      const bool iptc = tag == 33723;  // IPTC records, of any element type
      const bool bytes_type = type == 1 || type == 2 || type == 6 || type == 7;
      if (!bytes_type && !iptc) continue;
      const uint64_t size = iptc && type == 4 ? uint64_t{n} * 4 : n;
      std::string_view value;
      if (size <= 4) {
        value = tiff.substr(entry + 8, size);
      } else {
        const uint32_t at = u32(entry + 8);
        if (at >= tiff.size() || size > tiff.size() - at) continue;
        value = tiff.substr(at, size);
      }
      // ASCII fields, UserComment, XMP, IPTC and the XP* fields of Windows.
      const bool text = type == 2 || tag == 37510 || tag == 700 || iptc || (tag >= 0x9C9B && tag <= 0x9C9F);
      out->push_back(PictureChunk{std::string(value), text});
    }
    const size_t next = size_t{ifd} + 2 + size_t{count} * 12;
    if (next + 4 <= tiff.size()) pending.push_back(u32(next));
  }
}

void add_jpeg(std::string_view s, std::vector<PictureChunk>* out) {
  size_t pos = 2;
  while (pos + 4 <= s.size()) {
    if (byte_at(s, pos) != 0xFF) return;
    const uint8_t marker = byte_at(s, pos + 1);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // Entropy-coded image data follows the start of a scan.
    if (marker == 0xDA || marker == 0xD9) return;
    const size_t length = be16(s, pos + 2);
    if (length < 2 || pos + 2 + length > s.size()) return;
    const std::string_view payload = s.substr(pos + 4, length - 2);
    if (marker == 0xE1 && starts_with(payload, std::string_view("Exif\0\0", 6))) {
      add_tiff_fields(payload.substr(6), out);
    } else if (marker == 0xFE || (marker == 0xE1 && starts_with(payload, "http://ns.adobe.com/"))) {
      out->push_back(PictureChunk{std::string(payload), true});
    } else if (marker >= 0xE0 && marker <= 0xEF) {
      out->push_back(PictureChunk{std::string(payload), false});
    }
    pos += 2 + length;
  }
}

void add_png(std::string_view s, std::vector<PictureChunk>* out) {
  size_t pos = 8;
  while (pos + 12 <= s.size()) {
    const size_t length = be32(s, pos);
    const std::string_view type = s.substr(pos + 4, 4);
    if (length > s.size() - pos - 12) return;
    const std::string_view data = s.substr(pos + 8, length);
    pos += 12 + length;
    if (type == "IEND") return;
    const size_t keyword_end = data.find('\0');
    if (type == "tEXt") {
      out->push_back(PictureChunk{std::string(data), true});
    } else if (type == "zTXt" && keyword_end != std::string_view::npos && keyword_end + 2 <= data.size()) {
      out->push_back(PictureChunk{std::string(data.substr(0, keyword_end)), true});
      out->push_back(PictureChunk{inflated(data.substr(keyword_end + 2)), true});
    } else if (type == "iTXt" && keyword_end != std::string_view::npos && keyword_end + 3 <= data.size()) {
      const bool compressed = data[keyword_end + 1] != 0;
      // Keyword, language tag and translated keyword, then the text.
      size_t text_start = data.find('\0', keyword_end + 3);
      if (text_start != std::string_view::npos) text_start = data.find('\0', text_start + 1);
      if (text_start == std::string_view::npos) {
        out->push_back(PictureChunk{std::string(data), true});
        continue;
      }
      out->push_back(PictureChunk{std::string(data.substr(0, text_start)), true});
      const std::string_view text = data.substr(text_start + 1);
      out->push_back(PictureChunk{compressed ? inflated(text) : std::string(text), true});
    } else if (type == "eXIf") {
      add_tiff_fields(data, out);
    }
  }
}

void add_gif(std::string_view s, std::vector<PictureChunk>* out) {
  if (s.size() < 13) return;
  size_t pos = 13;
  if (byte_at(s, 10) & 0x80) pos += 3 * (size_t{2} << (byte_at(s, 10) & 7));
  // The data of the sub-blocks starting at `pos`, and the position after them.
  auto sub_blocks = [&s](size_t* at, std::string* data) {
    while (*at < s.size()) {
      const size_t n = byte_at(s, *at);
      ++*at;
      if (n == 0) return true;
      if (n > s.size() - *at) return false;
      if (data != nullptr) data->append(s.substr(*at, n));
      *at += n;
    }
    return false;
  };
  while (pos < s.size()) {
    const uint8_t introducer = byte_at(s, pos);
    if (introducer == 0x3B) return;  // trailer
    if (introducer == 0x2C) {        // an image: descriptor, colours, LZW data
      if (pos + 10 > s.size()) return;
      const uint8_t flags = byte_at(s, pos + 9);
      pos += 10;
      if (flags & 0x80) pos += 3 * (size_t{2} << (flags & 7));
      ++pos;  // LZW minimum code size
      if (pos > s.size() || !sub_blocks(&pos, nullptr)) return;
      continue;
    }
    if (introducer != 0x21 || pos + 2 > s.size()) return;
    const uint8_t label = byte_at(s, pos + 1);
    const size_t start = pos + 2;
    pos = start;
    std::string data;
    const bool whole = sub_blocks(&pos, &data);
    // Comments, plain text and application data (XMP, written so that its
    // bytes are read as sub-blocks: kept as they stand too).
    if (label == 0xFE || label == 0x01 || label == 0xFF) {
      out->push_back(PictureChunk{std::move(data), true});
      if (label == 0xFF) out->push_back(PictureChunk{std::string(s.substr(start, pos - start)), true});
    }
    if (!whole) return;
  }
}

void add_webp(std::string_view s, std::vector<PictureChunk>* out) {
  size_t pos = 12;
  while (pos + 8 <= s.size()) {
    const std::string_view fourcc = s.substr(pos, 4);
    const size_t size = le32(s, pos + 4);
    if (size > s.size() - pos - 8) return;
    const std::string_view data = s.substr(pos + 8, size);
    pos += 8 + size + (size & 1);
    if (fourcc == "EXIF") {
      add_tiff_fields(starts_with(data, std::string_view("Exif\0\0", 6)) ? data.substr(6) : data, out);
    } else if (fourcc == "XMP ") {
      out->push_back(PictureChunk{std::string(data), true});
    }
  }
}

}  // namespace

std::optional<std::vector<PictureChunk>> picture_text_chunks(std::string_view bytes) {
  std::vector<PictureChunk> out;
  if (starts_with(bytes, "\xFF\xD8\xFF")) {
    add_jpeg(bytes, &out);
  } else if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) {
    add_png(bytes, &out);
  } else if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) {
    add_gif(bytes, &out);
  } else if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4))) {
    add_tiff_fields(bytes, &out);
  } else if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") {
    add_webp(bytes, &out);
  } else if (!(bytes.size() >= 26 && starts_with(bytes, "BM"))) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tr::formats
