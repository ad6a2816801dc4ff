/*
 * Draws bytes from the kernel's random device and spells them in base64url, for which the encoder
 * also works alone.
 */
#include "kiv/http/random_token.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <kiv/json/base64.h>

namespace kiv::http {

std::string Base64URL(std::string_view bytes) {
  std::string out = json::Base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The bytes FB FF encode as "+/8=" and leave here as "-_8".
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

base::Result<std::string> RandomURLSafeString(size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(fmt::format("open /dev/urandom: {}", std::strerror(errno)));
  std::string bytes(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, bytes.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // End of file sets no errno, so EIO stands in; the value is saved before close can change
      // it.
      int err = r < 0 ? errno : EIO;
      ::close(fd);
      return base::Fail(fmt::format("read /dev/urandom: {}", std::strerror(err)));
    }
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return Base64URL(bytes);
}

}  // namespace kiv::http
