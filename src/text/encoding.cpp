#include "text/encoding.h"

#include <iconv.h>

#include <cerrno>

namespace pagewick::text {
namespace {

class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw EncodingError(std::string("No conversion from ") + from + " to " + to);
    }
  }
  ~IconvHandle() { iconv_close(handle_); }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  iconv_t get() const noexcept { return handle_; }

 private:
  iconv_t handle_;
};

std::string convert(std::string_view input, const char* to, const char* from) {
  IconvHandle cd(to, from);
  std::string out;
  out.resize(input.size() * 2 + 16);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  std::size_t written = 0;
  while (true) {
    char* dst = out.data() + written;
    std::size_t outLeft = out.size() - written;
    const std::size_t rc = iconv(cd.get(), inLeft ? &in : nullptr, &inLeft, &dst, &outLeft);
    written = out.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) {
      if (inLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    throw EncodingError(std::string("Text cannot be converted from ") + from + " to " + to);
  }
  out.resize(written);
  return out;
}

}  // namespace

std::string cp932ToUtf8Lossy(std::string_view cp932) {
  IconvHandle cd("UTF-8", "CP932");
  std::string out;
  out.reserve(cp932.size() * 2);
  char* in = const_cast<char*>(cp932.data());
  std::size_t inLeft = cp932.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* dst = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd.get(), &in, &inLeft, &dst, &outLeft);
    const int error = errno;
    out.append(buffer, sizeof buffer - outLeft);
    if (rc == static_cast<std::size_t>(-1) && error != E2BIG) {
      out += "\xEF\xBF\xBD";
      ++in;
      --inLeft;
    }
  }
  return out;
}

std::string cp932ToUtf8(std::string_view cp932) { return convert(cp932, "UTF-8", "CP932"); }
std::string utf8ToCp932(std::string_view utf8) { return convert(utf8, "CP932", "UTF-8"); }

}  // namespace pagewick::text
