// The fake CD drive at the kernel interface, loaded with LD_PRELOAD: one path
// (VOSTREL2_FAKE_CDROM) looks like a CD-ROM block device to whoever asks
// (the program, libcdio's GNU/Linux driver), and the ioctls sent to it are
// answered by fake_drive.h from the description VOSTREL2_FAKE_CDROM_DISC.
// Every other path and descriptor goes to the C library untouched.
// VOSTREL2_FAKE_CDROM_TRACE=1 prints each call the fake answers;
// VOSTREL2_FAKE_CDROM_COUNTS names a file that receives, when the process
// ends, the counts of the READ CDs and their outcomes.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_drive.h"
#include "platform/virtual/plain_file.h"

// C linkage keeps each name unmangled and default visibility puts it in the library's dynamic
// symbol table. Both are needed for the dynamic linker to bind a program's calls here before the C
// library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// With this many descriptors open, openDevice refuses the next open with ENXIO.
constexpr int MAX_FDS = 64;
constexpr uint64_t DESCRIPTION_LIMIT = 1 << 20;
// The raw SCSI status byte. sendScsiGeneric also reports it shifted right by one as masked_status:
// 0x02 becomes 0x01.
constexpr int SCSI_CHECK_CONDITION = 0x02;
constexpr uint16_t HOST_TIMED_OUT = 0x03;  // DID_TIME_OUT
// The kernel's own timeout of a command sent without one.
constexpr uint32_t KERNEL_DEFAULT_TIMEOUT_MS = 60000;

// The state of the process, shared by every intercepted call. The drive and firstOpen mean
// something once loaded is true, which loadDescription sets as its last step.
struct Fake {
  bool loaded = false;
  FakeDrive drive;
  // Slots from fdCount on hold nothing of use, and the order of the others is not kept, since
  // forgetFd fills a gap with the last entry.
  int fds[MAX_FDS];  // the descriptors that stand for the device
  int fdCount = 0;
  timespec firstOpen{};
  double pausedMilliseconds = 0;  // the program's pauses, passed at once
};

// A local static is built at its first use. Other libraries may call open or close before this
// one's own globals would have been initialised.
Fake& fake() {
  static Fake f;
  return f;
}

const char* devicePath() { return std::getenv("VOSTREL2_FAKE_CDROM"); }

// A value is on when its first character is 1, so "1" and "10" trace while "yes" does not.
bool tracing() {
  const char* t = std::getenv("VOSTREL2_FAKE_CDROM_TRACE");
  return t != nullptr && t[0] == '1';
}

// Goes to stderr so that the traced program's standard output stays as it was. Stdio may change
// errno, so the failing paths of the ioctls and of flock set errno after tracing.
void trace(const char* format, ...) {
  if (!tracing()) return;
  va_list args;
  va_start(args, format);
  std::fputs("fake_cdrom: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

// The comparison is of spelling: with the variable at /dev/sr0, the path /dev/../dev/sr0 is not
// recognised. An unset or empty variable matches no path, which leaves every file to the C
// library.
bool isDevice(const char* path) {
  const char* device = devicePath();
  return path != nullptr && device != nullptr && device[0] != '\0' && std::strcmp(path, device) == 0;
}

// Where the system tells the host's transfer limit for the device.
std::string limitPath() {
  // /dev/sr0 gives /sys/block/sr0/queue/max_sectors_kb. In a name without a slash find_last_of
  // returns npos, and npos + 1 wraps to 0, so the whole name is taken.
  const char* device = devicePath();
  if (device == nullptr) return std::string();
  const std::string d = device;
  return "/sys/block/" + d.substr(d.find_last_of('/') + 1) + "/queue/max_sectors_kb";
}

// Without a device limitPath is empty, and the tests on devicePath keep an open of "" from
// matching it.
bool isLimitFile(const char* path) {
  return path != nullptr && devicePath() != nullptr && devicePath()[0] != '\0' && limitPath() == path;
}

// An absolute path ignores dirfd. A relative one under a real folder descriptor means another file
// even when it is spelled like the device. isDevice goes first because it rules out a null path
// before path[0] is read.
bool isDeviceAt(int dirfd, const char* path) {
  return isDevice(path) && (dirfd == AT_FDCWD || path[0] == '/');
}

// Before the first open of the device fdCount is 0, so every descriptor passes through to the C
// library.
bool isOurFd(int fd) {
  const Fake& f = fake();
  for (int i = 0; i < f.fdCount; ++i) {
    if (f.fds[i] == fd) return true;
  }
  return false;
}

// The last entry moves into the freed slot: forgetting 5 in {5, 7, 9} leaves {9, 7}. An unknown
// descriptor changes nothing.
void forgetFd(int fd) {
  Fake& f = fake();
  for (int i = 0; i < f.fdCount; ++i) {
    if (f.fds[i] == fd) {
      f.fds[i] = f.fds[--f.fdCount];
      return;
    }
  }
}

// RTLD_NEXT finds the definition that follows this library in the search order. An ordinary lookup
// would find the wrapper here and call it without end. Callers keep the result in a static, so the
// lookup is made once for each of them.
template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The mode is passed in every case, since open ignores it unless the flags create a file. Code in
// this file that needs a real file uses this instead of the intercepted open.
int realOpen(const char* path, int flags, mode_t mode) {
  static auto call = real<int (*)(const char*, int, ...)>("open");
  return call(path, flags, mode);
}

// Reads and parses the description at the first open that needs it, then returns true at once. A
// failure is told on stderr and leaves loaded false, so the next open tries again.
bool loadDescription() {
  Fake& f = fake();
  if (f.loaded) return true;
  const char* path = std::getenv("VOSTREL2_FAKE_CDROM_DISC");
  if (path == nullptr) {
    std::fprintf(stderr, "fake_cdrom: VOSTREL2_FAKE_CDROM_DISC names no description\n");
    return false;
  }
  uint64_t size = 0;
  std::string reason;
  bool missing = false;
  const int fd = openRegularFile(path, &size, &reason, &missing);
  std::string text;
  // When the open failed, reason already says why and the read is skipped. The descriptor is
  // closed whether or not the read succeeded.
  const bool read = fd >= 0 && readWholeFile(fd, size, DESCRIPTION_LIMIT, &text, &reason);
  if (fd >= 0) close(fd);
  if (!read) {
    std::fprintf(stderr, "fake_cdrom: cannot read '%s': %s\n", path, reason.c_str());
    return false;
  }
  std::string errorLine;
  if (!loadFakeDrive(text, path, &f.drive, &errorLine)) {
    std::fprintf(stderr, "fake_cdrom: %s\n", errorLine.c_str());
    return false;
  }
  // The clock that busy_ms is measured on starts here, after parsing, so the time spent loading
  // does not count as busy time.
  clock_gettime(CLOCK_MONOTONIC, &f.firstOpen);
  f.loaded = true;
  return true;
}

// An open of the device: a descriptor of the description file stands for it,
// so that locks between processes hold as on the device node.
int openDevice(const char* path, int flags) {
  Fake& f = fake();
  // Both a bad description and a full table look to the program like a device that is not there.
  if (!loadDescription() || f.fdCount == MAX_FDS) {
    errno = ENXIO;
    return -1;
  }
  // The access mode asked for is dropped: an open with O_RDWR still gets a read-only descriptor of
  // the description. O_CLOEXEC is the one flag carried over, as it decides whether child processes
  // inherit the descriptor.
  const int fd = realOpen(std::getenv("VOSTREL2_FAKE_CDROM_DISC"), O_RDONLY | (flags & O_CLOEXEC), 0);
  if (fd >= 0) f.fds[f.fdCount++] = fd;
  trace("open %s flags 0x%x -> %d", path, flags, fd);
  return fd;
}

// The limit file: a file of its own holding max_sectors_kb, when the
// description gives one; else it does not exist.
int openLimitFile() {
  if (!loadDescription()) {
    errno = ENOENT;
    return -1;
  }
  // 0 stands for a limit that is not given, and the open then fails as it does where the system
  // has no such file.
  const uint32_t kb = fake().drive.faults.maxSectorsKb;
  trace("open %s: %u", limitPath().c_str(), kb);
  if (kb == 0) {
    errno = ENOENT;
    return -1;
  }
  // The temporary file has no name left to clean up: it disappears when its last descriptor is
  // closed.
  FILE* f = std::tmpfile();
  if (f == nullptr) return -1;
  std::fprintf(f, "%u\n", kb);
  std::fflush(f);
  // The duplicate outlives fclose, which closes the stream's own descriptor. It is not entered in
  // the table, so reads and close on it are those of an ordinary file.
  const int fd = dup(fileno(f));
  std::fclose(f);
  // A duplicate shares its file offset with the original, which stands after the text just
  // written. Without the rewind the program's first read would find the end of the file.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Describes block device 11:0, the number Linux gives the first SCSI CD-ROM. Fields not set here,
// the size among them, read as 0.
void fillStat(struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFBLK | 0660;
  st->st_rdev = makedev(11, 0);
  st->st_blksize = 2048;
  st->st_nlink = 1;
}

// The fake's clock: the time since the first open, with the program's
// pauses counted as if they had been slept.
double millisecondsSinceFirstOpen() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and the sum still comes out right: from 10.9 s to 12.1 s
  // it is 2000 - 800 = 1200 ms.
  return (now.tv_sec - fake().firstOpen.tv_sec) * 1e3 + (now.tv_nsec - fake().firstOpen.tv_nsec) / 1e6 +
         fake().pausedMilliseconds;
}

// A hung command: the host waits out its timeout (the kernel's own for
// none), then aborts it.
void hangFor(uint32_t timeoutMs) {
  const uint32_t ms = timeoutMs == 0 ? KERNEL_DEFAULT_TIMEOUT_MS : timeoutMs;
  // Counted before the wait, and in full, with the kernel's default already put in for a timeout
  // of 0.
  fake().drive.counts.hangMilliseconds += ms;
  // 2500 ms becomes 2 s and 500000000 ns. The wait uses clock_nanosleep because nanosleep is
  // replaced below and returns at once.
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends the sleep early and leaves the remaining time in wait, so the loop sleeps the
  // rest instead of starting over.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
  }
}

// Turns the drive's outcome into what the CDROM_SEND_PACKET ioctl gives: 0 with stat clear, or -1
// with EIO. A refused and a hung command leave stat and the sense buffer untouched, which sets
// them apart from a check condition.
int sendPacket(cdrom_generic_command* command) {
  Sense sense;
  const PacketOutcome outcome = answerPacket(&fake().drive, command->cmd, command->buffer, command->buflen, &sense);
  trace("packet %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x, %u bytes, timeout %d: %s %x/%02x/%02x",
        command->cmd[0], command->cmd[1], command->cmd[2], command->cmd[3], command->cmd[4], command->cmd[5],
        command->cmd[6], command->cmd[7], command->cmd[8], command->cmd[9], command->cmd[10], command->cmd[11],
        command->buflen, command->timeout,
        outcome == PacketOutcome::good ? "good" : outcome == PacketOutcome::checkCondition ? "check" : "refused",
        sense.key, sense.asc, sense.ascq);
  if (outcome == PacketOutcome::hostRefused) {
    errno = EIO;
    return -1;
  }
  // A jiffy counts as 10 ms: a timeout of 600 waits 6000 ms. A negative timeout is treated like 0.
  if (outcome == PacketOutcome::hung) {
    // The packet's timeout is in jiffies; whoever sends 0 gets the kernel's.
    hangFor(command->timeout > 0 ? static_cast<uint32_t>(command->timeout) * 10 : 0);
    errno = EIO;
    return -1;
  }
  // The ioctl succeeds although data is missing, and buflen alone tells it: 9408 bytes asked for
  // and 4704 delivered leave 4704 there.
  if (outcome == PacketOutcome::shortTransfer) {
    command->stat = 0;
    command->buflen = static_cast<int>(command->buflen - fake().drive.delivered);  // the residual count
    return 0;
  }
  // The sense pointer is optional. Where it is given, the whole request_sense structure is
  // written, zeros after the sense data included.
  if (outcome == PacketOutcome::checkCondition) {
    command->stat = SCSI_CHECK_CONDITION;
    if (command->sense != nullptr)
      writeSense(sense, reinterpret_cast<uint8_t*>(command->sense), sizeof(struct request_sense));
    errno = EIO;
    return -1;
  }
  command->stat = 0;
  return 0;
}

// Unlike the packet ioctl, SG_IO returns 0 for a command that failed in the drive or timed out.
// The caller has to look at the status fields, and -1 is kept for a bad header or a transfer the
// host refuses.
int sendScsiGeneric(sg_io_hdr_t* header) {
  if (header->interface_id != 'S' || header->cmd_len > 16 || header->cmdp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // answerPacket reads twelve bytes whatever the command. A 6-byte command is padded with zeros,
  // and one of 16 bytes is cut to its first twelve.
  uint8_t cdb[12] = {0};
  std::memcpy(cdb, header->cmdp, header->cmd_len < 12 ? header->cmd_len : 12);
  Sense sense;
  const PacketOutcome outcome = answerPacket(&fake().drive, cdb, static_cast<uint8_t*>(header->dxferp),
                                             header->dxfer_len, &sense);
  trace("SG_IO %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x, %u bytes, timeout %u: %d", cdb[0], cdb[1], cdb[2],
        cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], header->dxfer_len, header->timeout,
        static_cast<int>(outcome));
  if (outcome == PacketOutcome::hostRefused) {
    errno = EIO;
    return -1;
  }
  // The caller may use one header for many commands, so each result field is cleared before the
  // outcome is filled in. Otherwise an earlier error would show again on a good command.
  header->status = 0;
  header->masked_status = 0;
  header->host_status = 0;
  header->driver_status = 0;
  header->sb_len_wr = 0;
  header->resid = 0;
  header->info = 0;
  // The full length is reported as residual, since nothing arrived, and the timeout stands in
  // host_status while the SCSI status stays 0.
  if (outcome == PacketOutcome::hung) {
    hangFor(header->timeout);
    header->host_status = HOST_TIMED_OUT;
    header->resid = static_cast<int>(header->dxfer_len);
    header->info = SG_INFO_CHECK;
    return 0;
  }
  if (outcome == PacketOutcome::shortTransfer) {
    header->resid = static_cast<int>(header->dxfer_len - fake().drive.delivered);
    return 0;
  }
  if (outcome == PacketOutcome::checkCondition) {
    header->status = SCSI_CHECK_CONDITION;
    header->masked_status = SCSI_CHECK_CONDITION >> 1;
    header->driver_status = 0x08;  // sense data follows
    header->info = SG_INFO_CHECK;
    // Fixed-format sense is 18 bytes here. A smaller buffer gets its beginning, and sb_len_wr
    // carries the shortened length.
    const uint8_t length = header->mx_sb_len < 18 ? header->mx_sb_len : 18;
    if (header->sbp != nullptr) writeSense(sense, header->sbp, length);
    header->sb_len_wr = length;
  }
  return 0;
}

// The two pass-through requests set errno on their own. The others come back from
// answerKernelRequest as a negated errno, so -ENOTTY turns into -1 with errno ENOTTY.
int answerIoctl(int fd, unsigned long request, void* argument) {
  if (request == CDROM_SEND_PACKET) return sendPacket(static_cast<cdrom_generic_command*>(argument));
  if (request == SG_IO) return sendScsiGeneric(static_cast<sg_io_hdr_t*>(argument));
  const int result = answerKernelRequest(&fake().drive, request, argument);
  trace("ioctl %d 0x%lx -> %d", fd, request, result);
  if (result < 0) {
    errno = -result;
    return -1;
  }
  return result;
}

// Answers without loading the description, so the device exists for stat even where an open would
// fail with ENXIO.
int statDevice(const char* path, struct stat* st) {
  trace("stat %s", path);
  fillStat(st);
  return 0;
}

// The mode an open passes after its flags, when they create a file.
mode_t modeArgument(int flags, va_list args) {
  // O_TMPFILE contains the bit of O_DIRECTORY, so all of its bits are compared. A test for any bit
  // would take an open of a folder for one that creates a file and read an argument that was not
  // passed.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

// The mode is fetched before the path is looked at, because the argument list has to be closed
// before any of the returns. A null path matches neither test and reaches the C library.
FAKE_EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (isDevice(path)) return openDevice(path, flags);
  if (isLimitFile(path)) return openLimitFile();
  return realOpen(path, flags, mode);
}

// Programs built for large files call this name instead of open, so it has to recognise the same
// paths.
FAKE_EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (isDevice(path)) return openDevice(path, flags);
  if (isLimitFile(path)) return openLimitFile();
  static auto call = real<int (*)(const char*, int, ...)>("open64");
  return call(path, flags, mode);
}

// The C library's fortified headers turn an open without a mode into this call. A program built
// with them would pass by the open wrapper.
FAKE_EXPORT int __open_2(const char* path, int flags) {
  if (isDevice(path)) return openDevice(path, flags);
  static auto call = real<int (*)(const char*, int)>("__open_2");
  return call(path, flags);
}

FAKE_EXPORT int __open64_2(const char* path, int flags) {
  if (isDevice(path)) return openDevice(path, flags);
  static auto call = real<int (*)(const char*, int)>("__open64_2");
  return call(path, flags);
}

// A match hands over to openDevice without dirfd, which has no meaning for the device's absolute
// path.
FAKE_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (isDeviceAt(dirfd, path)) return openDevice(path, flags);
  static auto call = real<int (*)(int, const char*, int, ...)>("openat");
  return call(dirfd, path, flags, mode);
}

FAKE_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  if (isDeviceAt(dirfd, path)) return openDevice(path, flags);
  static auto call = real<int (*)(int, const char*, int, ...)>("openat64");
  return call(dirfd, path, flags, mode);
}

// The counts, written when the process ends.
__attribute__((destructor)) void writeCounts() {
  // Runs at a normal exit; a process killed by a signal writes nothing. One that has not loaded
  // the drive leaves the file alone, so a child that inherits the preload cannot overwrite the
  // counts with zeros.
  const char* path = std::getenv("VOSTREL2_FAKE_CDROM_COUNTS");
  if (path == nullptr || !fake().loaded) return;
  // O_TRUNC makes the file hold the counts of the last process to end, not a sum over several.
  const int fd = realOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = fakeCountsText(fake().drive.counts);
  (void)!write(fd, text.data(), text.size());
  static auto closeCall = real<int (*)(int)>("close");
  closeCall(fd);
}

// The entry goes before the real close, because the system may hand out the same number at the
// next open. A stale entry would turn that unrelated file into the drive.
FAKE_EXPORT int close(int fd) {
  if (isOurFd(fd)) {
    trace("close %d", fd);
    forgetFd(fd);
  }
  static auto call = real<int (*)(int)>("close");
  return call(fd);
}

// The third argument is read as a pointer for every request. Requests that carry a plain number,
// such as CDROM_SELECT_SPEED, are cast back where they are answered.
FAKE_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (isOurFd(fd)) return answerIoctl(fd, request, argument);
  static auto call = real<int (*)(int, unsigned long, ...)>("ioctl");
  return call(fd, request, argument);
}

// The program's pauses (a drive becoming ready, a lock held for a moment)
// pass at once and count on the fake's clock, so that a test of a wait does
// not spend it. The virtual drive's pacing sleeps on clock_nanosleep, untouched.
FAKE_EXPORT int nanosleep(const timespec* request, timespec* remaining) {
  // The same range check the system makes: nanoseconds run from 0 to 999999999.
  if (request == nullptr || request->tv_nsec < 0 || request->tv_nsec >= 1000000000L) {
    errno = EINVAL;
    return -1;
  }
  // A pause of 1.5 s adds 1500 ms, which millisecondsSinceFirstOpen puts on top of the time that
  // really passed.
  fake().pausedMilliseconds += request->tv_sec * 1e3 + request->tv_nsec / 1e6;
  trace("pause %.0f ms", request->tv_sec * 1e3 + request->tv_nsec / 1e6);
  if (remaining != nullptr) *remaining = timespec{0, 0};
  return 0;
}

// For busy_ms milliseconds an exclusive lock on the device fails as if another process held it.
// With busy_ms = 500 a first try fails, and one after a pause of 600 ms gets through with no real
// wait. From then on the lock is a real one on the description file, so two processes do exclude
// each other. Unlocking and shared locks are not held back.
FAKE_EXPORT int flock(int fd, int operation) {
  static auto call = real<int (*)(int, int)>("flock");
  if (isOurFd(fd) && (operation & LOCK_EX) != 0 &&
      millisecondsSinceFirstOpen() < fake().drive.faults.busyMilliseconds) {
    trace("flock %d: held by another for now", fd);
    errno = EWOULDBLOCK;
    return -1;
  }
  return call(fd, operation);
}

// The stat family, under every name the C library has had for it.
FAKE_EXPORT int stat(const char* path, struct stat* st) {
  if (isDevice(path)) return statDevice(path, st);
  static auto call = real<int (*)(const char*, struct stat*)>("stat");
  return call(path, st);
}

// The cast relies on struct stat and struct stat64 having the same layout, as they do on 64-bit
// Linux. The other 64-bit variants rest on this too.
FAKE_EXPORT int stat64(const char* path, struct stat64* st) {
  if (isDevice(path)) return statDevice(path, reinterpret_cast<struct stat*>(st));
  static auto call = real<int (*)(const char*, struct stat64*)>("stat64");
  return call(path, st);
}

// The device is not presented as a symbolic link, so lstat gives the same answer as stat.
FAKE_EXPORT int lstat(const char* path, struct stat* st) {
  if (isDevice(path)) return statDevice(path, st);
  static auto call = real<int (*)(const char*, struct stat*)>("lstat");
  return call(path, st);
}

FAKE_EXPORT int lstat64(const char* path, struct stat64* st) {
  if (isDevice(path)) return statDevice(path, reinterpret_cast<struct stat*>(st));
  static auto call = real<int (*)(const char*, struct stat64*)>("lstat64");
  return call(path, st);
}

// The descriptor is really open on a regular file. Passed through, the call would tell the program
// that its device is not a block device.
FAKE_EXPORT int fstat(int fd, struct stat* st) {
  if (isOurFd(fd)) return statDevice("(descriptor)", st);
  static auto call = real<int (*)(int, struct stat*)>("fstat");
  return call(fd, st);
}

FAKE_EXPORT int fstat64(int fd, struct stat64* st) {
  if (isOurFd(fd)) return statDevice("(descriptor)", reinterpret_cast<struct stat*>(st));
  static auto call = real<int (*)(int, struct stat64*)>("fstat64");
  return call(fd, st);
}

FAKE_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (isDeviceAt(dirfd, path)) return statDevice(path, st);
  // With AT_EMPTY_PATH an empty path means dirfd itself, which makes this call an fstat of the
  // device.
  if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' && isOurFd(dirfd))
    return statDevice("(descriptor)", st);
  static auto call = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return call(dirfd, path, st, flags);
}

// Goes through the fstatat wrapper above, so both share one recognition of the device.
FAKE_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

// Older C library headers turned stat into this call with a structure version in front. The
// version is passed on for other files and plays no part in the answer for the device.
FAKE_EXPORT int __xstat(int version, const char* path, struct stat* st) {
  if (isDevice(path)) return statDevice(path, st);
  static auto call = real<int (*)(int, const char*, struct stat*)>("__xstat");
  return call(version, path, st);
}

FAKE_EXPORT int __xstat64(int version, const char* path, struct stat64* st) {
  if (isDevice(path)) return statDevice(path, reinterpret_cast<struct stat*>(st));
  static auto call = real<int (*)(int, const char*, struct stat64*)>("__xstat64");
  return call(version, path, st);
}

FAKE_EXPORT int __lxstat(int version, const char* path, struct stat* st) {
  if (isDevice(path)) return statDevice(path, st);
  static auto call = real<int (*)(int, const char*, struct stat*)>("__lxstat");
  return call(version, path, st);
}

FAKE_EXPORT int __lxstat64(int version, const char* path, struct stat64* st) {
  if (isDevice(path)) return statDevice(path, reinterpret_cast<struct stat*>(st));
  static auto call = real<int (*)(int, const char*, struct stat64*)>("__lxstat64");
  return call(version, path, st);
}

// The descriptor form of the versioned calls, which has to hide the regular file behind the
// descriptor just as fstat does.
FAKE_EXPORT int __fxstat(int version, int fd, struct stat* st) {
  if (isOurFd(fd)) return statDevice("(descriptor)", st);
  static auto call = real<int (*)(int, int, struct stat*)>("__fxstat");
  return call(version, fd, st);
}

FAKE_EXPORT int __fxstat64(int version, int fd, struct stat64* st) {
  if (isOurFd(fd)) return statDevice("(descriptor)", reinterpret_cast<struct stat*>(st));
  static auto call = real<int (*)(int, int, struct stat64*)>("__fxstat64");
  return call(version, fd, st);
}

// statx has its own structure, so fillStat cannot serve. The values agree with it: the minor
// number stays 0 from the memset, which gives device 11:0 again.
FAKE_EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  const bool byFd = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' && isOurFd(dirfd);
  if (isDeviceAt(dirfd, path) || byFd) {
    trace("statx %s", byFd ? "(descriptor)" : path);
    std::memset(st, 0, sizeof *st);
    // Tells the caller which fields are valid. The mask it asked for is not consulted, which statx
    // allows.
    st->stx_mask = STATX_TYPE | STATX_MODE | STATX_NLINK;
    st->stx_mode = S_IFBLK | 0660;
    st->stx_nlink = 1;
    st->stx_blksize = 2048;
    st->stx_rdev_major = 11;
    return 0;
  }
  static auto call = real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  return call(dirfd, path, flags, mask, st);
}
