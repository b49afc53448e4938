// The parts of long answers that the page has not taken yet (see
// model/json_parts.h): the first part goes with the command's reply, the page
// then asks for each further one by the answer's number and the part's index.
// Used on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tr::shell {

class PartedAnswers {
 public:
  // A page that stops taking an answer's parts (it was reloaded) leaves them
  // until they are the oldest beyond this many answers.
  static constexpr size_t kKept = 8;

  // Keeps parts 1 and up of answer `id`.
  void keep(uint64_t id, std::vector<std::string> rest);

  // Part `index` (1 and up) of an answer, both as the page sends them (decimal
  // text), handed over once; empty when there is no such part, which the page
  // takes as a broken answer. An answer is let go with its last part.
  std::string take(std::string_view id_text, std::string_view index_text);

  size_t size() const { return answers_.size(); }

 private:
  std::map<uint64_t, std::vector<std::string>> answers_;
};

}  // namespace tr::shell
