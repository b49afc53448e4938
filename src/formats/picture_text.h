// The text a picture carries besides its image: comments and metadata
// (EXIF, XMP, PNG text chunks), the only places of a picture that a redacted
// export searches for originals. Image data is never searched: compressed
// pixels hold any short byte sequence by chance.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tr::formats {

struct PictureChunk {
  std::string bytes;
  // True for text (a comment, XMP, an EXIF text field, a PNG text chunk);
  // false for other metadata, a binary structure that may hold text
  // (a Photoshop resource block, an ICC profile, a maker note).
  bool text = true;
};

// The text-holding chunks of a JPEG (COM and APPn segments; an EXIF
// segment by its fields), PNG (tEXt, zTXt and iTXt inflated, eXIf), GIF
// (comment, plain-text and application extensions), TIFF (the fields of its
// directories) or WebP (EXIF and XMP chunks) picture, and none of a BMP;
// none at all (nullopt) when `bytes` are not a picture of one of these
// kinds. A damaged picture gives the chunks read before the damage.
std::optional<std::vector<PictureChunk>> picture_text_chunks(std::string_view bytes);

}  // namespace tr::formats
