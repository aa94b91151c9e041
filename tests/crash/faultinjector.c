// A fault at the N-th call that changes the file system, for the crash sweep: preloaded into
// the program under test (LD_PRELOAD), it counts the calls below over all threads with one
// counter and, at the chosen one, kills the process, fails the call, fails it and every later
// one (a disk that stays full), writes half of the chosen write and then kills (a write that
// the kernel stopped between pages), or stops the process (SIGSTOP) before the chosen call, which
// it makes once the process is continued (a test then changes what the call will meet).
//
// The calls: open, openat and creat that may create a file (O_CREAT or O_TMPFILE), write,
// pwrite, writev and pwritev to a regular file, fsync, fdatasync, syncfs, rename, renameat,
// renameat2, link, linkat, symlink, symlinkat, unlink, unlinkat, mkdir, mkdirat and rmdir; and,
// only where SANDREL_FAULT_CALLS names them ("owner"), fchown and fchownat.
//
// Environment:
//   SANDREL_FAULT_MODE   count | kill | fail | full | torn | stop (nothing but counting when
//                        unset)
//   SANDREL_FAULT_AT     the call number (1 is the first counted call)
//   SANDREL_FAULT_CALLS  the kinds counted, comma-separated from: create, write, sync, rename,
//                        link, unlink, mkdir, rmdir (all of these when unset), owner
//   SANDREL_FAULT_ERRNO  ENOSPC (default), EIO, EXDEV, EACCES, EDQUOT or a number
//   SANDREL_FAULT_REPORT a file that receives "count <n>" when the process ends and
//                        "hit <n> <call> <path or fd>" when the fault is made
//   SANDREL_FAULT_NOSYNC 1: fsync, fdatasync and syncfs are counted and succeed without
//                        flushing. The page cache outlives a killed process, so a sweep of
//                        kills and failed calls loses nothing by it, and a flush of the whole
//                        file system on a busy machine can take most of a second.
//   SANDREL_FAULT_AFTER  a path: no call is counted (nor faulted) until a file exists there; the
//                        first counted call after it appears is number 1. A step of the run
//                        that another program carries out (an Execute step's) makes the file,
//                        so that the faults begin at that moment of the run.
//   SANDREL_FAULT_TRACE  1: the report receives "call <n> <call> <path>" for every counted call
//                        (a write names the file its descriptor has open).
//   SANDREL_FAULT_PATH   a path: only the calls on it are counted (the path a call names, or
//                        the file its descriptor has open, as the kernel names it), so that a
//                        fault meets that file wherever its calls fall among other threads'.
//
// A disk that stays full still deletes: from the chosen call on every counted call fails but
// unlink, unlinkat and rmdir, which free space and pass through (the chosen call included).
//
// Only the process that loaded it first acts: it takes itself out of LD_PRELOAD for the programs
// it starts (an Execute step's), a child that loads it all the same finds another process's id
// in SANDREL_FAULT_OWNER, and a child forked without a new program has another process id: each
// passes every call through. Built without sanitizers; under AddressSanitizer it is preloaded
// after the sanitizer's runtime, whose interceptors then reach these functions as "the next
// ones".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Kind {
    KCreate = 1,
    KWrite = 2,
    KSync = 4,
    KRename = 8,
    KLink = 16,
    KUnlink = 32,
    KMkdir = 64,
    KRmdir = 128,
    KAll = 255,
    // Counted only when named: changes of a file's owner.
    KOwner = 256
};
enum Mode { MCount, MKill, MFail, MFull, MTorn, MStop };

static atomic_long s_counter;
// Every call of each kind, counted whatever the chosen kinds, for the report at the end.
static atomic_long s_perKind[9];
static atomic_int s_full;
static atomic_int s_started;
static int s_active;
static long s_owner;
static int s_trace;
static char s_after[4096];
static int s_noSync;
static int s_mode = MCount;
static long s_at = -1;
static int s_kinds = KAll;
static int s_errno = ENOSPC;
static char s_report[4096];
static char s_path[4096];

// Raw system calls for the injector's own output: its report never counts or recurses.
static void report(const char *text)
{
    if (!s_report[0])
        return;
    int fd = (int)syscall(
        SYS_openat, AT_FDCWD, s_report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    syscall(SYS_write, fd, text, strlen(text));
    syscall(SYS_close, fd);
}

static int parseKinds(const char *text)
{
    static const struct
    {
        const char *name;
        int kind;
    } names[] = { { "create", KCreate }, { "write", KWrite }, { "sync", KSync },
        { "rename", KRename }, { "link", KLink }, { "unlink", KUnlink }, { "mkdir", KMkdir },
        { "rmdir", KRmdir }, { "owner", KOwner } };
    int kinds = 0;
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", text);
    for (char *save = NULL, *word = strtok_r(buffer, ",", &save); word;
         word = strtok_r(NULL, ",", &save)) {
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
            if (strcmp(word, names[i].name) == 0)
                kinds |= names[i].kind;
        }
    }
    return kinds ? kinds : KAll;
}

static int parseErrno(const char *text)
{
    static const struct
    {
        const char *name;
        int value;
    } names[] = { { "ENOSPC", ENOSPC }, { "EIO", EIO }, { "EXDEV", EXDEV }, { "EACCES", EACCES },
        { "EDQUOT", EDQUOT }, { "EPERM", EPERM }, { "EROFS", EROFS } };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (strcmp(text, names[i].name) == 0)
            return names[i].value;
    }
    return atoi(text) > 0 ? atoi(text) : ENOSPC;
}

__attribute__((constructor)) static void start(void)
{
    const char *owner = getenv("SANDREL_FAULT_OWNER");
    char self[32];
    snprintf(self, sizeof self, "%ld", (long)getpid());
    if (owner && *owner && strcmp(owner, self) != 0)
        return;
    setenv("SANDREL_FAULT_OWNER", self, 1);
    // A child passes every call through, so it need not load the injector (nor a sanitizer's
    // runtime preloaded for it, which makes a shell step several times slower to start).
    unsetenv("LD_PRELOAD");
    const char *mode = getenv("SANDREL_FAULT_MODE");
    if (mode && strcmp(mode, "kill") == 0)
        s_mode = MKill;
    else if (mode && strcmp(mode, "fail") == 0)
        s_mode = MFail;
    else if (mode && strcmp(mode, "full") == 0)
        s_mode = MFull;
    else if (mode && strcmp(mode, "torn") == 0)
        s_mode = MTorn;
    else if (mode && strcmp(mode, "stop") == 0)
        s_mode = MStop;
    const char *at = getenv("SANDREL_FAULT_AT");
    if (at && *at)
        s_at = atol(at);
    const char *kinds = getenv("SANDREL_FAULT_CALLS");
    if (kinds && *kinds)
        s_kinds = parseKinds(kinds);
    const char *error = getenv("SANDREL_FAULT_ERRNO");
    if (error && *error)
        s_errno = parseErrno(error);
    const char *noSync = getenv("SANDREL_FAULT_NOSYNC");
    s_noSync = noSync && strcmp(noSync, "1") == 0;
    const char *file = getenv("SANDREL_FAULT_REPORT");
    if (file && *file)
        snprintf(s_report, sizeof s_report, "%s", file);
    s_owner = (long)getpid();
    const char *after = getenv("SANDREL_FAULT_AFTER");
    if (after && *after)
        snprintf(s_after, sizeof s_after, "%s", after);
    else
        atomic_store(&s_started, 1);
    const char *only = getenv("SANDREL_FAULT_PATH");
    if (only && *only)
        snprintf(s_path, sizeof s_path, "%s", only);
    const char *trace = getenv("SANDREL_FAULT_TRACE");
    s_trace = trace && strcmp(trace, "1") == 0;
    s_active = 1;
}

__attribute__((destructor)) static void finish(void)
{
    if (!s_active)
        return;
    char text[256];
    snprintf(text, sizeof text,
        "count %ld create=%ld write=%ld sync=%ld rename=%ld link=%ld unlink=%ld mkdir=%ld "
        "rmdir=%ld\n",
        atomic_load(&s_counter), atomic_load(&s_perKind[0]), atomic_load(&s_perKind[1]),
        atomic_load(&s_perKind[2]), atomic_load(&s_perKind[3]), atomic_load(&s_perKind[4]),
        atomic_load(&s_perKind[5]), atomic_load(&s_perKind[6]), atomic_load(&s_perKind[7]));
    report(text);
}

static void die(void)
{
    syscall(SYS_kill, getpid(), SIGKILL);
    for (;;)
        pause();
}

static void line(const char *what, long number, const char *call, const char *path, int fd)
{
    char text[8600];
    if (path) {
        snprintf(text, sizeof text, "%s %ld %s %s\n", what, number, call, path);
    } else {
        // The file the descriptor has open, as the kernel names it.
        char link[64];
        char target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const long length = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            snprintf(text, sizeof text, "%s %ld %s fd %d %s\n", what, number, call, fd, target);
        } else {
            snprintf(text, sizeof text, "%s %ld %s fd %d\n", what, number, call, fd);
        }
    }
    report(text);
}

static void hit(long number, const char *call, const char *path, int fd)
{
    line("hit", number, call, path, fd);
}

// Whether the calls are counted yet: from the moment the file SANDREL_FAULT_AFTER names exists.
static int started(void)
{
    if (atomic_load(&s_started))
        return 1;
    if (syscall(SYS_faccessat, AT_FDCWD, s_after, F_OK, 0) != 0)
        return 0;
    atomic_store(&s_started, 1);
    return 1;
}

// Whether the call is on the one path SANDREL_FAULT_PATH names (every call is without it).
static int onChosenPath(const char *path, int fd)
{
    if (!s_path[0])
        return 1;
    if (path)
        return strcmp(path, s_path) == 0;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long length = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    return strcmp(target, s_path) == 0;
}

// What to do with one call: 0 go on, 1 fail it with the chosen errno, 2 tear it (writes).
// Kills here for the kill mode.
static int decide(int kind, const char *call, const char *path, int fd)
{
    // A child forked without a new program (one that finishes what the process leaves when it
    // is killed) is not the process under test: its calls pass through.
    if (!s_active || syscall(SYS_getpid) != s_owner)
        return 0;
    atomic_fetch_add(&s_perKind[__builtin_ctz((unsigned)kind)], 1);
    if (!(s_kinds & kind) || !started() || !onChosenPath(path, fd))
        return 0;
    const int frees = kind == KUnlink || kind == KRmdir;
    if (atomic_load(&s_full))
        return !frees;
    const long number = atomic_fetch_add(&s_counter, 1) + 1;
    if (s_trace)
        line("call", number, call, path, fd);
    if (number != s_at || s_mode == MCount)
        return 0;
    hit(number, call, path, fd);
    switch (s_mode) {
    case MKill:
        die();
        return 0;
    case MFull:
        atomic_store(&s_full, 1);
        return !frees;
    case MFail:
        return 1;
    case MTorn:
        if (kind == KWrite)
            return 2;
        die();
        return 0;
    case MStop:
        syscall(SYS_kill, getpid(), SIGSTOP);
        return 0;
    }
    return 0;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
#define FAIL(value)                                                                                \
    do {                                                                                           \
        errno = s_errno;                                                                           \
        return value;                                                                              \
    } while (0)

static int creates(int flags)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE;
}

static mode_t modeOf(int flags, va_list args)
{
    return creates(flags) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (creates(flags) && decide(KCreate, "open", path, -1))
        FAIL(-1);
    return NEXT(open)(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (creates(flags) && decide(KCreate, "open", path, -1))
        FAIL(-1);
    return NEXT(open64)(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (creates(flags) && decide(KCreate, "openat", path, -1))
        FAIL(-1);
    return NEXT(openat)(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (creates(flags) && decide(KCreate, "openat", path, -1))
        FAIL(-1);
    return NEXT(openat64)(dir, path, flags, mode);
}

int creat(const char *path, mode_t mode)
{
    if (decide(KCreate, "creat", path, -1))
        FAIL(-1);
    return NEXT(creat)(path, mode);
}

int creat64(const char *path, mode_t mode)
{
    if (decide(KCreate, "creat", path, -1))
        FAIL(-1);
    return NEXT(creat64)(path, mode);
}

// Only writes to files change the file system: a pipe, a socket or an event counter (the
// toolkit's wake-ups between threads) is passed by, or a failed wake-up would hang the program
// for a reason no disk gives.
static int onFile(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Half of a write that is torn, then the kill: what a kernel that stopped between pages leaves.
#define WRITE_CALL(call, size, halfCall)                                                           \
    switch (onFile(fd) ? decide(KWrite, #call, NULL, fd) : 0) {                                    \
    case 1:                                                                                        \
        FAIL(-1);                                                                                  \
    case 2:                                                                                        \
        if ((size) > 1)                                                                            \
            halfCall;                                                                              \
        die();                                                                                     \
    }

ssize_t write(int fd, const void *data, size_t size)
{
    WRITE_CALL(write, size, NEXT(write)(fd, data, size / 2));
    return NEXT(write)(fd, data, size);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    WRITE_CALL(pwrite, size, NEXT(pwrite)(fd, data, size / 2, offset));
    return NEXT(pwrite)(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset)
{
    WRITE_CALL(pwrite, size, NEXT(pwrite64)(fd, data, size / 2, offset));
    return NEXT(pwrite64)(fd, data, size, offset);
}

static size_t totalOf(const struct iovec *vector, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += vector[i].iov_len;
    return total;
}

// The first half of a vector's bytes, written as one plain write per piece.
static void writeHalf(int fd, const struct iovec *vector, int count, off_t offset, int positioned)
{
    size_t left = totalOf(vector, count) / 2;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t part = vector[i].iov_len < left ? vector[i].iov_len : left;
        if (positioned) {
            NEXT(pwrite64)(fd, vector[i].iov_base, part, offset);
            offset += (off_t)part;
        } else {
            NEXT(write)(fd, vector[i].iov_base, part);
        }
        left -= part;
    }
}

ssize_t writev(int fd, const struct iovec *vector, int count)
{
    WRITE_CALL(writev, totalOf(vector, count), writeHalf(fd, vector, count, 0, 0));
    return NEXT(writev)(fd, vector, count);
}

ssize_t pwritev(int fd, const struct iovec *vector, int count, off_t offset)
{
    WRITE_CALL(pwritev, totalOf(vector, count), writeHalf(fd, vector, count, offset, 1));
    return NEXT(pwritev)(fd, vector, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec *vector, int count, off64_t offset)
{
    WRITE_CALL(pwritev, totalOf(vector, count), writeHalf(fd, vector, count, offset, 1));
    return NEXT(pwritev64)(fd, vector, count, offset);
}

int fsync(int fd)
{
    if (decide(KSync, "fsync", NULL, fd))
        FAIL(-1);
    if (s_noSync)
        return 0;
    return NEXT(fsync)(fd);
}

int fdatasync(int fd)
{
    if (decide(KSync, "fdatasync", NULL, fd))
        FAIL(-1);
    if (s_noSync)
        return 0;
    return NEXT(fdatasync)(fd);
}

int syncfs(int fd)
{
    if (decide(KSync, "syncfs", NULL, fd))
        FAIL(-1);
    if (s_noSync)
        return 0;
    return NEXT(syncfs)(fd);
}

int rename(const char *from, const char *to)
{
    if (decide(KRename, "rename", to, -1))
        FAIL(-1);
    return NEXT(rename)(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    if (decide(KRename, "renameat", to, -1))
        FAIL(-1);
    return NEXT(renameat)(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    if (decide(KRename, "renameat2", to, -1))
        FAIL(-1);
    return NEXT(renameat2)(fromDir, from, toDir, to, flags);
}

int link(const char *from, const char *to)
{
    if (decide(KLink, "link", to, -1))
        FAIL(-1);
    return NEXT(link)(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    if (decide(KLink, "linkat", to, -1))
        FAIL(-1);
    return NEXT(linkat)(fromDir, from, toDir, to, flags);
}

int symlink(const char *target, const char *path)
{
    if (decide(KLink, "symlink", path, -1))
        FAIL(-1);
    return NEXT(symlink)(target, path);
}

int symlinkat(const char *target, int dir, const char *path)
{
    if (decide(KLink, "symlinkat", path, -1))
        FAIL(-1);
    return NEXT(symlinkat)(target, dir, path);
}

int unlink(const char *path)
{
    if (decide(KUnlink, "unlink", path, -1))
        FAIL(-1);
    return NEXT(unlink)(path);
}

int unlinkat(int dir, const char *path, int flags)
{
    if (decide(KUnlink, "unlinkat", path, -1))
        FAIL(-1);
    return NEXT(unlinkat)(dir, path, flags);
}

int mkdir(const char *path, mode_t mode)
{
    if (decide(KMkdir, "mkdir", path, -1))
        FAIL(-1);
    return NEXT(mkdir)(path, mode);
}

int mkdirat(int dir, const char *path, mode_t mode)
{
    if (decide(KMkdir, "mkdirat", path, -1))
        FAIL(-1);
    return NEXT(mkdirat)(dir, path, mode);
}

int rmdir(const char *path)
{
    if (decide(KRmdir, "rmdir", path, -1))
        FAIL(-1);
    return NEXT(rmdir)(path);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    if (decide(KOwner, "fchown", NULL, fd))
        FAIL(-1);
    return NEXT(fchown)(fd, owner, group);
}

int fchownat(int dir, const char *path, uid_t owner, gid_t group, int flags)
{
    if (decide(KOwner, "fchownat", path, -1))
        FAIL(-1);
    return NEXT(fchownat)(dir, path, owner, group, flags);
}
