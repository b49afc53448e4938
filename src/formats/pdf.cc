/*
 * Extracts the text layer of a PDF in a forked child process and cleans it up for matching. The
 * parent reads the child's reply from a pipe while it watches the clock and the child's resident
 * memory, and kills the child when either passes its limit. The reply starts with a tag letter
 * that tells text from an error or a failed allocation. Inside the child, poppler reads the pages
 * in order and each page's text is tidied before it is appended. Back in the parent, the result
 * must be valid UTF-8 and hold enough visible characters, or it is refused.
 */
#include "formats/pdf.h"

#include <fcntl.h>
#include <poll.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/user_file.h"
#include "formats/unicode_text.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for this sanitizer and Clang answers through __has_feature, so both are
// asked; run_child leaves out its address-space limit when the result is set.
#define TR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TR_ADDRESS_SANITIZER 1
#endif
#endif

namespace tr::formats {
namespace {

constexpr std::string_view kExtractError = "读取 PDF 文本层失败（可能为加密或损坏文件）: ";
constexpr std::string_view kScannedRefusal =
    "检测到扫描版或纯图片 PDF（无可选中文本层），暂不支持直接脱敏，请先转为文字版 Word/PDF。";

void silence_poppler() {
  // Poppler prints its diagnostics (which may quote document content) to
  // stderr by default.
  static std::once_flag once;
  // The handler is global to the library, so it is set once per process, and before the fork so
  // that the child inherits it.
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

Error extract_error(std::string_view cause) {
  return Error(std::string(kExtractError) + std::string(cause));
}

// --- Tidying the extractor's text -------------------------------------------

bool is_ligature(char16_t c) { return (c >= 0xFB00 && c <= 0xFB06) || (c >= 0xFB13 && c <= 0xFB17); }

// Marks and embeddings: LRM, RLM, ALM, LRE..RLO, LRI..PDI.
bool is_bidi_control(char16_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The Windows-1252 byte the extractor read as `c`, or -1.
int windows_1252_byte(char16_t c) {
  // From 0xA0 up, Windows-1252 bytes and Unicode code points have the same values.
  if (c >= 0xA0 && c <= 0xFF) return c;
  // Entry i is the character of byte 0x80 + i, and 0 marks a byte with no character. U+201C stands
  // at index 19, so it gives 0x93.
  static constexpr char16_t k80[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (int i = 0; i < 32; ++i) {
    if (k80[i] != 0 && k80[i] == c) return 0x80 + i;
  }
  return -1;
}

// GBK pairs read one byte per character. The byte 0xAD is a hyphen glyph in
// the font's encoding and comes out as "-", which no GBK character has as
// its second byte.
std::u16string decode_gbk_pairs(std::u16string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* gbk = ucnv_open("GB18030", &status);
  if (U_FAILURE(status)) return std::u16string(text);
  // With the stop callback an invalid pair is reported as a failure instead of being replaced by a
  // substitute character, so the loop below can tell it apart.
  ucnv_setToUCallBack(gbk, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const int lead = windows_1252_byte(text[i]);
    if (lead >= 0x81 && lead <= 0xFE && i + 1 < text.size()) {
      const char16_t next = text[i + 1];
      // A second byte from 0x40 to 0x7E was extracted as plain ASCII and stands for itself. The
      // lookup gives -1 for other characters without a byte, which the range check below rejects.
      int trail = next == u'-' ? 0xAD : next >= 0x40 && next <= 0x7E ? next : windows_1252_byte(next);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        UChar decoded[4];
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(gbk);
        int32_t n = ucnv_toUChars(gbk, decoded, 4, pair, 2, &status);
        // Only a pair that gives exactly one non-ASCII character is accepted: U+00D6 U+00D0 are
        // the bytes D6 D0 and become U+4E2D. Otherwise the first character is kept as it is and
        // the next one is tried as a lead byte of its own.
        if (U_SUCCESS(status) && n == 1 && decoded[0] >= 0x80 && decoded[0] != 0xFFFD) {
          out.push_back(decoded[0]);
          ++i;
          continue;
        }
      }
    }
    out.push_back(text[i]);
  }
  ucnv_close(gbk);
  return out;
}

// --- Extraction ---------------------------------------------------------------

bool has_high_latin(const poppler::ustring& text) {
  for (unsigned short c : text) {
    if (c >= 0x80 && c <= 0xFF) return true;
  }
  return false;
}

// One box in such a font is enough to have the whole page decoded; boxes without font information
// are passed over.
bool page_uses_legacy_gb_font(const poppler::page& page) {
  for (const poppler::text_box& box : page.text_list(poppler::page::text_list_include_font)) {
    if (box.has_font_info() && is_legacy_gb_font_name(box.get_font_name())) return true;
  }
  return false;
}

// The document's text in this process, without bounds.
Result<std::string> extract_text(std::string_view bytes) {
  std::vector<char> data(bytes.begin(), bytes.end());
  std::unique_ptr<poppler::document> doc;
  try {
    doc.reset(poppler::document::load_from_data(&data));
  } catch (...) {
    return extract_error("unexpected failure while opening the document");
  }
  if (!doc) return extract_error("the document could not be opened");
  if (doc->is_locked()) return extract_error("the document is encrypted");
  std::string text;
  try {
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) return extract_error("page " + std::to_string(i + 1) + " could not be read");
      poppler::ustring raw = page->text();
      // Listing the boxes with their fonts is a second pass over the page, so it is made only when
      // the text has a character from 0x80 to 0xFF.
      const bool legacy_gb = has_high_latin(raw) && page_uses_legacy_gb_font(*page);
      if (i > 0) text.push_back('\n');
      text += tidy_extracted_text(
          std::u16string_view(reinterpret_cast<const char16_t*>(raw.data()), raw.size()), legacy_gb);
    }
  } catch (const std::bad_alloc&) {
    // Passed on so that run_child can report exhausted memory rather than a damaged document.
    throw;
  } catch (...) {
    return extract_error("unexpected failure while reading the text");
  }
  return text;
}

// --- The bounded child process --------------------------------------------------

uint64_t statm_field(pid_t pid, int field) {
  std::ifstream in("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/statm");
  uint64_t value = 0;
  // The file holds sizes in pages, the total first and the resident size second. Reading stops at
  // the wanted field; a failed read makes the result 0.
  for (int i = 0; i <= field && in >> value; ++i) {
  }
  return in ? value * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// A pipe may take only part of a long reply in one call, so the rest is offered again until
// nothing is left.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Leaves through _exit, so the exit handlers and stdio buffers copied from the parent by the fork
// are not run or flushed a second time.
[[noreturn]] void run_child(int out, std::string_view bytes, const PdfLimits& limits, uint64_t address_space) {
  // CPU time is limited in whole seconds, rounded up with one to spare: 1500 ms gives a soft limit
  // of 3 and a hard limit of 4. The soft limit raises SIGXCPU, which the parent reports as a
  // timeout.
  const auto seconds = static_cast<rlim_t>(
      std::chrono::ceil<std::chrono::seconds>(limits.time).count() + 1);
  rlimit cpu{seconds, seconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
#ifndef TR_ADDRESS_SANITIZER
  // The sanitizer's shadow memory takes more address space than any limit;
  // the parent's watch on the resident size bounds it there.
  rlimit as{address_space + limits.memory_bytes, address_space + limits.memory_bytes};
  ::setrlimit(RLIMIT_AS, &as);
#endif
  std::string reply;
  try {
    Result<std::string> text = extract_text(bytes);
    // The first byte is the tag the parent decides by: T for text, E for a complete error message,
    // M for memory.
    reply = text.ok() ? "T" + *text : "E" + text.error();
  } catch (const std::bad_alloc&) {
    reply = "M";
  }
  ::_exit(write_all(out, reply) ? 0 : 1);
}

std::string seconds_text(std::chrono::milliseconds time) {
  // Rounded up, so a limit of 1500 ms is shown as 2 seconds and one below a second never as 0.
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(time).count());
}

Result<std::string> extract_text_bounded(std::string_view bytes, const PdfLimits& limits) {
  silence_poppler();
  const std::string too_long =
      "文本提取超过 " + seconds_text(limits.time) + " 秒仍未完成，已停止（页面内容可能无限展开）";
  const std::string too_large = "文本提取占用内存超过 " + std::to_string(limits.memory_bytes >> 20) +
                                " MiB，已停止（页面内容可能无限展开）";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return extract_error(os_error_text(errno));
  // The child begins with the parent's memory, so both sizes are taken before the fork and the
  // allowance is counted on top of them.
  const uint64_t resident_at_start = statm_field(0, 1);
  const uint64_t address_space = statm_field(0, 0);
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return extract_error(os_error_text(err));
  }
  if (pid == 0) {
    ::close(fds[0]);
    run_child(fds[1], bytes, limits, address_space);
  }
  ::close(fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  std::string reply;
  std::string stopped;  // why the child was stopped, if it was
  char chunk[1 << 16];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stopped = too_long;
      break;
    }
    // Wake up often enough to watch the child's memory.
    pollfd p{fds[0], POLLIN, 0};
    // Waits for at most 50 ms, or for the time left if that is shorter, so a silent child is still
    // measured regularly.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // End of file arrives only once no write end is open, which is why the parent closes its own
      // copy before this loop.
      if (n <= 0) break;  // the child is done
      reply.append(chunk, static_cast<size_t>(n));
    }
    const uint64_t resident = statm_field(pid, 1);
    // The reply piles up in the parent, so its size is held to the same limit as the child's
    // growth.
    if (resident > resident_at_start + limits.memory_bytes || reply.size() > limits.memory_bytes) {
      stopped = too_large;
      break;
    }
  }
  ::close(fds[0]);
  if (!stopped.empty()) ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  // Reaps the child on every path so that no zombie stays behind, and collects the peak memory
  // used below.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Must come before the signal check: a child killed above would otherwise be reported as having
  // crashed.
  if (!stopped.empty()) return extract_error(stopped);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU) return extract_error(too_long);
    // The library aborts when an allocation fails at the address-space limit.
    const uint64_t peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    // The peak is reported in KiB on Linux. A crash after growing by more than half the allowance
    // is put down to memory: with the default 1 GiB, that is over 512 MiB above the starting size.
    if (peak > resident_at_start + limits.memory_bytes / 2) return extract_error(too_large);
    return extract_error("文本提取进程异常退出（信号 " + std::to_string(sig) + "）");
  }
  if (reply == "M") return extract_error(too_large);
  if (reply.empty() || (reply[0] != 'T' && reply[0] != 'E')) {
    return extract_error("文本提取进程异常退出");
  }
  // The child built this message with extract_error, so it already carries the prefix and is not
  // wrapped again.
  if (reply[0] == 'E') return Error(reply.substr(1));
  return reply.substr(1);
}

}  // namespace

std::string tidy_extracted_text(std::u16string_view text, bool legacy_gb) {
  std::u16string decoded;
  if (legacy_gb) {
    decoded = decode_gbk_pairs(text);
    // The view now points into `decoded`, which therefore has to live as long as the loop below.
    text = decoded;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString out;
  for (char16_t c : text) {
    if (is_bidi_control(c)) continue;
    icu::UnicodeString letters;
    // Only ligatures are decomposed, so U+FB01 becomes "fi" while other compatibility characters,
    // such as full-width forms, stay as they are. Without a normalizer or a decomposition the
    // ligature itself is kept.
    if (is_ligature(c) && U_SUCCESS(status) && nfkd->getDecomposition(c, letters)) {
      out.append(letters);
    } else {
      out.append(c);
    }
  }
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

bool is_legacy_gb_font_name(std::string_view name) {
  if (!is_valid_utf8(name)) return true;
  std::string upper(name);
  // Only ASCII letters are raised, so the search below ignores case without depending on the
  // locale.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("GB2312") != std::string::npos || upper.find("GBK") != std::string::npos ||
         upper.find("GB18030") != std::string::npos;
}

Result<std::string> pdf_text_from_bytes(std::string_view bytes, const PdfLimits& limits) {
  Result<std::string> text = extract_text_bounded(bytes, limits);
  if (!text.ok()) return text;
  if (!is_valid_utf8(*text)) return extract_error("the text layer is not valid Unicode");
  // White space does not count here: nine visible characters are refused, ten are accepted. The
  // refusal goes out without the extraction prefix, since the document itself could be read.
  if (count_non_white_space(*text) <= 9) return Error(std::string(kScannedRefusal));
  return std::string(trim_white_space(*text));
}

Result<std::string> read_pdf_text(const std::filesystem::path& path, const PdfLimits& limits) {
  // The size cap applies before anything is parsed, and a read failure gets the same prefix as an
  // extraction failure.
  Result<std::string> bytes = read_regular_file(path, kMaxDocumentFileBytes);
  if (!bytes.ok()) return extract_error(bytes.error());
  return pdf_text_from_bytes(*bytes, limits);
}

}  // namespace tr::formats
