// What the checks that run over every record need to know about each one. facts.cpp
// gathers it once, so that the test files do not each instantiate all the records again
// (which made them the slowest files of the build).
#pragma once

#include <string>
#include <vector>

namespace testfacts {

struct RecordFacts {
  std::string name;
  bool composed = false;  // made of an embedded record and members of its own
  // The members in order as key:type, with ? for an optional member, ! for a required one
  // and [type] for a list; a composed record starts with its base and " +".
  std::string signature;
  std::vector<std::string> keys;  // the described keys in wire order, the base's first

  std::string empty;        // the JSON text of an empty record
  std::string empty_error;  // reading that text back as a stored text: "" or the error
  std::string empty_again;  // what was read, written again

  std::string filled;        // every member present and not empty
  std::string filled_error;  // reading that text back as a request body: "" or the error
  std::string filled_again;

  std::string validate_empty;  // "ok" or the text of the empty record's validation error
  bool context_ok = false;     // ContextValidate passed on the empty and the filled record
};

// In the order of the record list.
const std::vector<RecordFacts>& all_records();

}  // namespace testfacts
