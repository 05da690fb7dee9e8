// Copyright 2026 The Scriva Importer Authors.
//
// The cost of the connection layer, measured against a bare Unix socket in
// the same run:
//
//  - round trip of a small call: the title of a short HTML document, through
//    a real scriva-importer process and the client library, against the
//    same request and reply bytes bounced over a socketpair by a thread;
//  - throughput of fetching a 100 MiB resource: an export with one 100 MiB
//    attachment is archived once, then its resource record is fetched
//    several times (the archive file is put back before each fetch, which
//    deletes it), against moving the same number of bytes over a
//    socketpair from one thread to another: into a buffer that the
//    receiver reuses (the bare socket), and into a new buffer each time
//    (what any receiver that hands the bytes on must at least pay; fresh
//    memory costs a page fault per page, which dominates on some machines).
//    The record comes as its file, which the client maps: the fetch alone
//    touches none of the attachment's pages, so the fetch followed by one
//    read of every byte is measured too (the mapping's page faults);
//  - peak memory of a client fetching a 600 MB attachment (the service runs
//    with an attachment limit of 1024 MiB): a child process connects,
//    fetches it, reads every byte (its MD5) and reports its peak resident
//    set (VmHWM), the mapping's pages included.
//
// The two sides of each ratio alternate, a repetition of each at a time, so
// that both see the same machine load. Prints one table with the median of
// the repetitions and the ratios. The service program is
// $SCRIVA_IMPORTER_PATH, else the scriva-importer beside this program. A
// plain program rather than a Google Benchmark one: both sides of each ratio
// must come from the same run, with the service process started once for
// all of them.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client/importer_client.h"
#include "host/md5.h"
#include "platform/unique_fd.h"
#include "service/interface.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using scriva::platform::UniqueFd;

constexpr std::size_t kAttachmentBytes = std::size_t{100} << 20;
constexpr std::size_t kLargeAttachmentBytes = 600'000'000;
constexpr int kRepetitions = 5;
constexpr int kRoundTripsPerRepetition = 20'000;
constexpr int kWarmUpRoundTrips = 2'000;
constexpr const char* kHtml =
    "<html><head><title>Quarterly notes</title></head><body><p>Hello</p></body></html>";

// The benchmark's temporary folder, removed also when it dies.
fs::path gRoot;
// Where the bytes read go, so that reading them is not optimised away.
volatile std::uint64_t gSink = 0;
// The service's endpoint, for the child process of the memory measure.
std::string gEndpoint;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ipc_bench: %s\n", what.c_str());
  std::error_code ignored;
  if (!gRoot.empty()) fs::remove_all(gRoot, ignored);
  std::exit(1);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die(std::string("send: ") + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// False at a clean end of the stream before the first byte.
bool readAll(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, data + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && got == 0) return false;
    if (n <= 0) die("recv: stream ended early");
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::pair<UniqueFd, UniqueFd> socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) die("socketpair");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> frame(4 + payload.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  return frame;
}

// ---------------------------------------------------------------------------
// The service process

fs::path serviceExecutable() {
  if (const char* path = std::getenv("SCRIVA_IMPORTER_PATH"); path && *path) return path;
  return fs::read_symlink("/proc/self/exe").parent_path() / "scriva-importer";
}

// scriva-importer on a listening socket handed over through LISTEN_FDS, with
// its documents under `root`. Started before the benchmark starts any
// thread, so the child may use ordinary calls between fork and exec.
class Service {
 public:
  explicit Service(const fs::path& root) : endpoint_(root / "importer.sock") {
    const fs::path program = serviceExecutable();
    if (!fs::exists(program)) die("no service program at " + program.string());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0) {
      die("cannot listen at " + endpoint_.string());
    }
    const std::string documents = (root / "docs").string();
    pid_ = ::fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      if (listener.get() == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(listener.get(), 3);  // the copy is not close-on-exec
      }
      ::setenv("LISTEN_FDS", "1", 1);
      ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
      ::setenv("SCRIVA_DOCUMENTS_DIR", documents.c_str(), 1);
      // Admits the 600 MB attachment of the memory measure.
      ::setenv("SCRIVA_MAX_ATTACHMENT_MB", "1024", 1);
      // Should the benchmark die, the service goes soon after its
      // connection.
      ::setenv("SCRIVA_IMPORTER_IDLE_SECONDS", "5", 1);
      if (!std::getenv("SCRIVA_BENCH_SERVICE_STDERR")) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
      }
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Service() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  const fs::path& endpoint() const { return endpoint_; }

 private:
  fs::path endpoint_;
  pid_t pid_ = -1;
};

// ---------------------------------------------------------------------------
// Small call round trip

// The title call through the client library, and the same request and
// reply bytes bounced over a socketpair by a thread. The two alternate, a
// batch of each per repetition, so that both see the same machine load.
struct RoundTrips {
  std::vector<double> importer;  // seconds per round trip, per repetition
  std::vector<double> bare;
  std::size_t requestBytes = 0;  // frame sizes, header included
  std::size_t replyBytes = 0;
};

RoundTrips measureRoundTrips(scriva::client::ImporterConnection& connection) {
  namespace service = scriva::service;
  const auto interface = service::importerInterface();
  const std::size_t operation = service::indexOf(service::kParseTitleFromHTMLString);
  const std::vector<std::uint8_t> request = framed(interface->encodeCall(
      operation, 1, [](scriva::platform::cbor::Writer& writer) { writer.text(kHtml); }));
  const std::vector<std::uint8_t> reply =
      framed(interface->encodeReply(operation, 1, [](scriva::platform::cbor::Writer& writer) {
        writer.text("Quarterly notes");
      }));

  auto importerCall = [&] {
    scriva::Result<std::optional<std::string>> title = connection.titleFromHtml(kHtml);
    if (!title.ok()) die("the title call failed: " + title.status().toString());
    if (*title != "Quarterly notes") die("the title call answered something else");
  };
  auto [near, far] = socketPair();
  std::thread echo([fd = far.get(), &request, &reply] {
    std::vector<std::uint8_t> in(request.size());
    while (readAll(fd, in.data(), in.size())) writeAll(fd, reply.data(), reply.size());
  });
  std::vector<std::uint8_t> in(reply.size());
  auto bareCall = [&, fd = near.get()] {
    writeAll(fd, request.data(), request.size());
    readAll(fd, in.data(), in.size());
  };
  auto timeBatch = [](auto call) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRoundTripsPerRepetition; ++i) call();
    return seconds(Clock::now() - start) / kRoundTripsPerRepetition;
  };

  for (int i = 0; i < kWarmUpRoundTrips; ++i) {
    importerCall();
    bareCall();
  }
  RoundTrips result;
  result.requestBytes = request.size();
  result.replyBytes = reply.size();
  for (int r = 0; r < kRepetitions; ++r) {
    result.importer.push_back(timeBatch(importerCall));
    result.bare.push_back(timeBatch(bareCall));
  }
  ::shutdown(near.get(), SHUT_WR);
  echo.join();
  return result;
}

// ---------------------------------------------------------------------------
// Large resource throughput

// Deterministic bytes that do not compress to nothing.
std::vector<std::uint8_t> attachmentBytes(std::size_t size = kAttachmentBytes) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + i, &state, std::min<std::size_t>(8, bytes.size() - i));
  }
  return bytes;
}

// Writes an export with one note that carries `attachment`, base64 in
// 76-column lines written a block at a time.
void writeExport(const fs::path& file, const std::vector<std::uint8_t>& attachment) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::ofstream out(file, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<en-export><note><title>Large</title>"
         "<content><![CDATA[<en-note><div>large</div></en-note>]]></content>"
         "<created>20190405T143000Z</created>"
         "<resource><mime>application/octet-stream</mime><data encoding=\"base64\">\n";
  constexpr std::size_t kLineInput = 57;  // 76 characters of output
  std::string block;
  for (std::size_t at = 0; at < attachment.size(); at += kLineInput) {
    const std::size_t n = std::min(kLineInput, attachment.size() - at);
    const std::uint8_t* p = attachment.data() + at;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
      const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
      block += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                kAlphabet[v & 63]};
    }
    if (i < n) {
      unsigned v = p[i] << 16;
      if (n - i == 2) v |= p[i + 1] << 8;
      block += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63],
                n - i == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
    }
    block += '\n';
    if (block.size() >= (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block
      << "</data><resource-attributes><file-name>large.bin</file-name>"
         "</resource-attributes></resource></note></en-export>\n";
  if (!out) die("cannot write " + file.string());
}

// Seconds to move `bytes` from one thread to another over a socketpair, into
// `into` when given (memory already in use), else into a new buffer, as a
// receiver that keeps what it got must.
double bareTransfer(const std::vector<std::uint8_t>& bytes, std::uint8_t* into) {
  auto [near, far] = socketPair();
  const Clock::time_point start = Clock::now();
  std::thread writer([fd = far.get(), &bytes] { writeAll(fd, bytes.data(), bytes.size()); });
  if (into != nullptr) {
    readAll(near.get(), into, bytes.size());
  } else {
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    readAll(near.get(), fresh.get(), bytes.size());
  }
  const double elapsed = seconds(Clock::now() - start);
  writer.join();
  return elapsed;
}

// Reads every byte of `bytes` once, as a consumer of them would.
std::uint64_t readEveryByte(std::span<const std::uint8_t> bytes) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    sum += word;
  }
  for (; i < bytes.size(); ++i) sum += bytes[i];
  return sum;
}

// Bytes per second, per repetition.
struct Throughput {
  std::vector<double> importer;
  std::vector<double> importerRead;  // the fetch and one read of every byte
  std::vector<double> bare;
  std::vector<double> bareIntoNewBuffer;
  double archiveSeconds = 0;
};

// Archives an export with one large attachment, then fetches its resource
// record again and again, alternating with bare transfers of as many bytes.
Throughput measureThroughput(scriva::client::ImporterConnection& connection, const fs::path& root) {
  const std::vector<std::uint8_t> bytes = attachmentBytes();
  const fs::path exportFile = root / "in" / "large.enex";
  writeExport(exportFile, bytes);
  Throughput result;
  const Clock::time_point start = Clock::now();
  auto archived = connection.archiveNotes(scriva::client::bookmarkDataFromPath(exportFile));
  result.archiveSeconds = seconds(Clock::now() - start);
  fs::remove(exportFile);
  if (!archived.ok() || archived->error || archived->items.size() != 1 ||
      !archived->items[0].resourceIds || archived->items[0].resourceIds->size() != 1) {
    die("archiving the large export failed");
  }
  const scriva::client::ImportItem& item = archived->items[0];
  const std::string& resourceId = item.resourceIds->front();
  const fs::path archiveFile = root / "docs" / "Import" / item.archiveId / resourceId;
  const fs::path kept = root / "kept-resource";
  fs::create_hard_link(archiveFile, kept);  // a fetch deletes the archive file

  const std::string expectedMd5 = scriva::host::md5(bytes);
  std::vector<std::uint8_t> reused(bytes.size(), 1);
  const auto rate = [&](double elapsed) { return static_cast<double>(bytes.size()) / elapsed; };
  for (int r = 0; r < kRepetitions + 1; ++r) {  // the first round warms up
    if (!fs::exists(archiveFile)) fs::create_hard_link(kept, archiveFile);
    const Clock::time_point fetchStart = Clock::now();
    auto resource = connection.fetchResource(item.archiveId, resourceId);
    const double elapsed = seconds(Clock::now() - fetchStart);
    if (!resource.ok() || !*resource || !(*resource)->data() ||
        (*resource)->data()->size() != bytes.size()) {
      die("fetching the large resource failed");
    }
    if (r == 0 && (*resource)->md5Hash() != expectedMd5) die("the fetched resource differs");
    resource->reset();
    // Again, and this time every byte is read.
    fs::create_hard_link(kept, archiveFile);
    const Clock::time_point readStart = Clock::now();
    auto readResource = connection.fetchResource(item.archiveId, resourceId);
    if (!readResource.ok() || !*readResource || !(*readResource)->data()) {
      die("fetching the large resource failed");
    }
    gSink = readEveryByte((*readResource)->data()->span());
    readResource->reset();
    const double elapsedRead = seconds(Clock::now() - readStart);
    const double bare = bareTransfer(bytes, reused.data());
    const double bareFresh = bareTransfer(bytes, nullptr);
    if (r == 0) continue;
    result.importer.push_back(rate(elapsed));
    result.importerRead.push_back(rate(elapsedRead));
    result.bare.push_back(rate(bare));
    result.bareIntoNewBuffer.push_back(rate(bareFresh));
  }
  if (!connection.cleanup(item.archiveId).ok()) die("cleanup failed");
  fs::remove(kept);
  return result;
}

// ---------------------------------------------------------------------------
// Peak client memory of a large fetch

// The child's side: fetches the resource, reads every byte (its MD5) and
// prints its peak resident set in KiB and whether the MD5 matched.
int fetchAndReportPeak(const char* endpoint, const char* archiveId, const char* resourceId,
                       const char* md5) {
  auto connection = scriva::client::ImporterConnection::connect(endpoint);
  if (!connection.ok()) die("cannot connect: " + connection.status().toString());
  auto resource = (*connection)->fetchResource(archiveId, resourceId);
  if (!resource.ok() || !*resource || !(*resource)->data()) die("the large fetch failed");
  const bool isSame = scriva::host::md5(*(*resource)->data()) == md5;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("%lld %d\n", std::atoll(line.c_str() + 6), isSame ? 1 : 0);
      return 0;
    }
  }
  die("no VmHWM in /proc/self/status");
}

struct PeakMemory {
  double archiveSeconds = 0;
  std::uint64_t peakKiB = 0;
};

// Archives an export with one 600 MB attachment and has a child process
// fetch it.
PeakMemory measurePeakMemory(scriva::client::ImporterConnection& connection, const fs::path& root) {
  PeakMemory result;
  const fs::path exportFile = root / "in" / "larger.enex";
  std::string md5;
  {
    const std::vector<std::uint8_t> bytes = attachmentBytes(kLargeAttachmentBytes);
    md5 = scriva::host::md5(bytes);
    writeExport(exportFile, bytes);
  }
  const Clock::time_point start = Clock::now();
  auto archived = connection.archiveNotes(scriva::client::bookmarkDataFromPath(exportFile));
  result.archiveSeconds = seconds(Clock::now() - start);
  fs::remove(exportFile);
  if (!archived.ok() || archived->error || archived->items.size() != 1 ||
      !archived->items[0].resourceIds) {
    die("archiving the 600 MB export failed (is the attachment limit 1024?)");
  }
  const scriva::client::ImportItem& item = archived->items[0];
  const std::string command = fs::read_symlink("/proc/self/exe").string() + " --fetch-peak " +
                              gEndpoint + " " + item.archiveId + " " + item.resourceIds->front() +
                              " " + md5;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) die("popen");
  long long peak = 0;
  int isSame = 0;
  const int fields = std::fscanf(child, "%lld %d", &peak, &isSame);
  if (::pclose(child) != 0 || fields != 2) die("the child's large fetch failed");
  if (isSame != 1) die("the 600 MB resource arrived different");
  result.peakKiB = static_cast<std::uint64_t>(peak);
  if (!connection.cleanup(item.archiveId).ok()) die("cleanup failed");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--fetch-peak") {
    return fetchAndReportPeak(argv[2], argv[3], argv[4], argv[5]);
  }
  const char* temporary = std::getenv("TMPDIR");
  std::string rootTemplate =
      std::string(temporary != nullptr && *temporary ? temporary : "/tmp") + "/ipc-bench-XXXXXX";
  if (::mkdtemp(rootTemplate.data()) == nullptr) die("mkdtemp");
  const fs::path root = rootTemplate;
  gRoot = root;
  fs::create_directories(root / "in");
  fs::create_directories(root / "docs");

  RoundTrips roundTrips;
  Throughput throughput;
  PeakMemory peakMemory;
  {
    Service service(root);  // before any thread starts
    gEndpoint = service.endpoint().string();
    auto connection = scriva::client::ImporterConnection::connect(service.endpoint());
    if (!connection.ok()) die("cannot connect: " + connection.status().toString());
    roundTrips = measureRoundTrips(**connection);
    throughput = measureThroughput(**connection, root);
    peakMemory = measurePeakMemory(**connection, root);
    (*connection)->invalidate();
  }
  fs::remove_all(root);

  const double importerCall = median(roundTrips.importer);
  const double bareCall = median(roundTrips.bare);
  const double importerRate = median(throughput.importer);
  const double bareRate = median(throughput.bare);
  const double bareFreshRate = median(throughput.bareIntoNewBuffer);
  const double importerReadRate = median(throughput.importerRead);
  std::printf("scriva-importer through the client library vs. a bare Unix socketpair\n");
  std::printf("(medians of %d alternating repetitions; %d round trips per repetition)\n\n",
              kRepetitions, kRoundTripsPerRepetition);
  std::printf("%-42s %12s %12s %8s  %s\n", "measure", "bare", "importer", "ratio", "target");
  const std::string callName = "title call round trip (" + std::to_string(roundTrips.requestBytes) +
                               " B / " + std::to_string(roundTrips.replyBytes) + " B)";
  std::printf("%-42s %9.2f us %9.2f us %7.2fx  <= 5x\n", callName.c_str(), bareCall * 1e6,
              importerCall * 1e6, importerCall / bareCall);
  std::printf("%-42s %7.0f MB/s %7.0f MB/s %8.2f  >= 0.5\n", "100 MiB resource fetch",
              bareRate / 1e6, importerRate / 1e6, importerRate / bareRate);
  std::printf("%-42s %7.0f MB/s %7.0f MB/s %8.2f  >= 1.0\n", "  the same, bare into a new buffer",
              bareFreshRate / 1e6, importerRate / 1e6, importerRate / bareFreshRate);
  std::printf("%-42s %7.0f MB/s %7.0f MB/s %8.2f\n", "  fetch + reading every byte", bareRate / 1e6,
              importerReadRate / 1e6, importerReadRate / bareRate);
  std::printf("%-42s %7.0f MB/s %7.0f MB/s %8.2f\n", "  the same, bare into a new buffer",
              bareFreshRate / 1e6, importerReadRate / 1e6, importerReadRate / bareFreshRate);
  std::printf("%-42s %12s %9.0f MB %8s  < 700 MB\n", "client peak RSS, 600 MB fetch + MD5", "",
              static_cast<double>(peakMemory.peakKiB) * 1024 / 1e6, "");
  std::printf("\narchiving the export (133 MiB of base64, once): %.2f s, %.0f MB/s of attachment\n",
              throughput.archiveSeconds,
              static_cast<double>(kAttachmentBytes) / throughput.archiveSeconds / 1e6);
  std::printf("archiving the 600 MB attachment (once): %.2f s\n", peakMemory.archiveSeconds);
  return 0;
}
