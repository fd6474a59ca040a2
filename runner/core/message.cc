#include "runner/core/message.h"

namespace plist::runner {

std::string_view SourceBaseName(std::string_view path) {
  if (path.empty()) return "???";
  // A backslash is an ordinary character of a POSIX file name: it separates only in a path
  // without any "/".
  std::size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) cut = path.rfind('\\');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string DecorateMessage(std::string_view file, unsigned line, std::string_view message) {
  std::string out = "\t";
  out.append(SourceBaseName(file));
  out.push_back(':');
  out.append(std::to_string(line == 0 ? 1 : line));
  out.append(": ");
  // The newline that ends every formed message leaves an empty last piece: it is dropped, and
  // the pieces before it are joined with a newline and two tabs.
  std::string_view body = message;
  if (body.find('\n') != std::string_view::npos && body.ends_with('\n')) body.remove_suffix(1);
  for (char c : body) {
    if (c == '\n') {
      out.append("\n\t\t");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\n');
  return out;
}

}  // namespace plist::runner
