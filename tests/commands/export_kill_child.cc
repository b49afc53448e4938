// Exports over and over into one folder until it is killed: a text file and
// a Word package in turn, writing one byte to standard output after each.
// The kill-loop test (export_kill_test.cc) kills it at arbitrary moments and
// then checks what is left in the folder.
//
// Usage: export_kill_child FOLDER SOURCE.docx TEXT_BYTES
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/document_commands.h"
#include "commands/export_paths.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::filesystem::path folder = argv[1];
  const std::string source = argv[2];
  const std::string text(std::strtoull(argv[3], nullptr, 10), 'x');
  const tr::formats::SegmentTransform same = [](std::string_view s) { return std::string(s); };
  for (;;) {
    auto written = tr::commands::create_output_file(folder, "text", "txt", text);
    if (!written.ok()) {
      std::fprintf(stderr, "text: %s\n", written.error().c_str());
      return 1;
    }
    if (::write(1, "t", 1) != 1) return 1;
    auto package = tr::commands::export_document(source, "docx", "", same, folder, "package", "docx", false);
    if (!package.ok()) {
      std::fprintf(stderr, "docx: %s\n", package.error().c_str());
      return 1;
    }
    if (::write(1, "d", 1) != 1) return 1;
  }
}
