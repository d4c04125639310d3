// The text-mode line reader on arbitrary bytes that arrive in arbitrary read
// sizes, checked against the byte-at-a-time model: read_line, and the
// plain-line path (peek_buffered or peek_at_least, the plain lines found 64
// bytes at a time by each form of the masks, take_buffered) that the file
// search takes, mixed in any order, read plainly or as a stream.
//
// Input: the file's bytes, then four bytes that seed the choices (the size
// of every host read, the line limit of every call, which path each step
// takes). Read plainly, the bytes come through a socket of packets, so that
// each host read returns exactly one packet, as short as the writer chose.
// Read as a stream, as a pipe is, they come through a stream socket, where a
// read takes what has arrived and reads into less room lose nothing; only
// there is peek_at_least, which reads into the room left, used.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "dos/dos.h"
#include "match/kernels.h"
#include "match/lines/line_masks.h"
#include "tests/fuzz/text_model.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "line reader: %s\n", what);
        std::abort();
    }
}

// What next_plain_line promises, said plainly: the offset of the first line
// feed when no zero byte, Ctrl-Z or carriage return comes before it, but for
// a carriage return right before it; else -1.
int plain_reference(std::string_view data) {
    const size_t line_feed = data.find('\n');
    if (line_feed == std::string_view::npos)
        return -1;
    for (size_t i = 0; i < line_feed; ++i) {
        const char c = data[i];
        if (c == '\0' || c == '\x1a' || (c == '\r' && i + 1 != line_feed))
            return -1;
    }
    return static_cast<int>(line_feed);
}

// Sends `content` in packets of 1 to `most` bytes; stops when the reader has
// gone away.
void send_packets(int fd, std::string_view content, int most, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> size(1, most);
    size_t sent = 0;
    while (sent < content.size()) {
        const size_t piece = std::min(content.size() - sent, static_cast<size_t>(size(random)));
        if (::send(fd, content.data() + sent, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece))
            break;
        sent += piece;
    }
    ::close(fd);
}

int pick_buffer_size(std::mt19937& random) {
    switch (random() % 4) {
    case 0:
        return 1 + static_cast<int>(random() % 4);
    case 1:
        return 1 + static_cast<int>(random() % 64);
    case 2:
        return 1 + static_cast<int>(random() % 1024);
    default:
        return 120000;
    }
}

// The line limit n of one call, at least 2 as every caller gives.
int pick_limit(std::mt19937& random) {
    switch (random() % 4) {
    case 0:
        return 2 + static_cast<int>(random() % 6);
    case 1:
        return 2 + static_cast<int>(random() % 200);
    case 2:
        return 4096;
    default:
        return 120000;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::uint32_t seed = 0;
    if (size >= 4) {
        size -= 4;
        std::memcpy(&seed, data + size, 4);
    }
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    std::mt19937 random(seed);
    const int buffer_size = pick_buffer_size(random);
    // The masks of the plain lines in one of the forms this machine runs,
    // each checked against the model.
    const int forms = 1 + static_cast<int>(widest_form());
    match_kernels = match_kernels_of(static_cast<KernelForm>(random() % forms));

    const bool stream = random() % 2 == 0;
    int fds[2];
    check(::socketpair(AF_UNIX, stream ? SOCK_STREAM : SOCK_SEQPACKET, 0, fds) == 0,
          "socketpair failed");
    std::thread writer(send_packets, fds[1], content, buffer_size, seed ^ 0x9e3779b9u);

    std::vector<char> buffer(static_cast<size_t>(buffer_size));
    dos::TextFile file{fds[0], nullptr, 0, 0, 0,  false, false, -1,
                       stream, false,   0, 0, -1, false, false};
    dos::set_buffer(&file, buffer.data(), buffer_size);
    model::TextReader reader(content);

    for (;;) {
        const int n = pick_limit(random);
        if (random() % 2 == 0) {
            // The plain-line path: whole plain lines taken in place.
            const char* ahead = nullptr;
            // peek_at_least reads on until `least` bytes are there or the file ends.
            const int least = !stream || random() % 2 == 0 ? 0 : 1 + static_cast<int>(random() % 8);
            const int available = least == 0 ? dos::peek_buffered(&file, &ahead)
                                             : dos::peek_at_least(&file, least, &ahead);
            check(available >= 0, "peek_buffered gave a negative count");
            check(available == 0 ||
                      static_cast<size_t>(available) >=
                          std::min({static_cast<size_t>(least), static_cast<size_t>(buffer_size),
                                    reader.rest().size()}),
                  "peek_at_least gave fewer bytes than asked while the file had them");
            if (available == 0) {
                check(reader.after_return() || reader.at_end(),
                      "peek_buffered gave nothing before the end");
            } else {
                const std::string_view rest = reader.rest();
                check(!reader.after_return(), "peek_buffered gave bytes after a carriage return");
                check(static_cast<size_t>(available) <= rest.size() &&
                          std::memcmp(ahead, rest.data(), static_cast<size_t>(available)) == 0,
                      "peek_buffered gave other bytes than the file's next ones");
                const int lines = static_cast<int>(random() % 8);
                int taken = 0;
                PlainLines plain_lines;
                start_plain_lines(plain_lines, ahead, available);
                for (int i = 0; i < lines; ++i) {
                    const std::string_view left(ahead + taken,
                                                static_cast<size_t>(available - taken));
                    const int feed = next_plain_line(plain_lines);
                    const int line_feed = feed < 0 ? -1 : feed - taken;
                    check(line_feed == plain_reference(left), "next_plain_line is wrong");
                    if (line_feed < 0 || line_feed > n - 2)
                        break;
                    const bool carriage_return = line_feed > 0 && left[line_feed - 1] == '\r';
                    const std::string plain =
                        std::string(
                            left.substr(0, static_cast<size_t>(line_feed - carriage_return))) +
                        "\n";
                    check(reader.next_line(n) == plain, "a plain line is not what read_line gives");
                    taken += line_feed + 1;
                }
                dos::take_buffered(&file, taken);
            }
        }
        std::vector<char> out(static_cast<size_t>(n));
        const int got = dos::read_line(&file, out.data(), n);
        const std::optional<std::string> expected = reader.next_line(n);
        if (!expected) {
            check(got == -1, "read_line gave a line past the end");
            break;
        }
        check(got > 0 && got <= n - 1, "read_line stored a wrong count");
        check(out[static_cast<size_t>(got)] == '\0', "read_line left the line unterminated");
        check(std::string(out.data(), static_cast<size_t>(got)) == *expected,
              "read_line gave another line than the model");
    }
    // The end stays the end.
    char last[8];
    check(dos::read_line(&file, last, sizeof last) == -1, "read_line read on past the end");
    dos::close_text(&file);
    writer.join();
    return 0;
}
