// The PC under the programs: video memory, video mode, hardware cursor,
// BIOS keyboard, parallel printer, the disk drive and DOS EXEC.
//
// A backend stands behind these calls (platform/backend.h):
//   - the terminal of standard input and output, as its description in the
//     terminfo database says it works;
//   - the script: keys from the file named by SCISCORE_KEYS, screens dumped
//     to the file named by SCISCORE_SCREEN, so tests drive the real binaries;
//   - the browser: screens and print jobs sent to sciscore-web, keys taken
//     from it, over the link whose descriptor SCISCORE_WEB names
//     (platform/web_link.h).
// Every SCISCORE_* setting is read in the platform and nowhere else. With
// the BIOS key codes of keys.h, this is all the layers above see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/keys.h"

namespace platform {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kVideoBytes = kRows * kCols * 2;

// Exit status of a scripted run whose key script has run out; no path of
// the programs ends with it.
constexpr int kScriptExhausted = 86;

// Switches the PC on: picks the backend from the environment (a key script,
// else sciscore-web's link, else the terminal), which takes its device, and
// puts the disk into the drive. With none of the three it writes one line
// to standard error (naming TERM where that is what is wrong) and ends the
// process with status 1. A terminal smaller than 80x25 is asked to be made
// bigger and waited for; ESC there ends the process with -99. Idempotent.
void power_on();

// Test hook: switches the PC on with the scripted backend reading keys from
// the given script text (same syntax as a SCISCORE_KEYS file); screens are
// dumped only when SCISCORE_SCREEN is set.
void power_on_with_script(const char* script_text);

// ---- Code page 437 ------------------------------------------------------
// The glyph of every byte of code page 437, control bytes included.
extern const char32_t kCp437ToUnicode[256];
// Writes the UTF-8 form of a code point; returns the number of bytes (1..4).
size_t utf8_encode(char32_t cp, char* out);
// The characters of UTF-8 text (one column each on a terminal): the bytes
// that begin one.
int utf8_columns(const char* text, size_t size);

// ---- Video -------------------------------------------------------------
// The 80x25 screen memory of the adapter at the given segment (0xB800 colour,
// 0xB000 monochrome): 4000 bytes, character then attribute, 160 bytes a row.
// Both segments address the one screen of the emulated PC.
uint8_t* video_memory(uint16_t segment);

// BIOS video mode: 3 (80x25 colour) or 7 (80x25 monochrome); in the scripted
// backend SCISCORE_VIDEO_MODE sets it (1 for a 40-column mode).
int video_mode();

void set_cursor(int row, int col);
// Where the hardware cursor stands (INT 10h function 03h).
void get_cursor(int* row, int* col);
void set_cursor_shape(int start, int end);

// ---- Keyboard ----------------------------------------------------------
// Shows the screen as it stands in video memory, then waits for one key and
// returns its BIOS key code (ASCII low byte, scan code high byte). Disk
// changes (F12, Shift-F12, or a DISK line of the script) are taken here and
// never returned.
uint16_t read_key();

// ---- Printer -----------------------------------------------------------
// The status byte of printer 0 as the BIOS reports it: 0x80 not busy,
// 0x10 selected. Found afresh at every call.
uint8_t printer_status();
// One print run is one job: begin, the bytes exactly as given, end. The
// title (code page 437) names the job where the device keeps names (the
// spooler). printer_end returns true only when the device took the whole
// job; a device that cannot take it from the start fails there too.
void printer_begin(const char* title);
void printer_write(const char* bytes, size_t n);
// A block of the run begins here (a student's report, the class average).
// The bytes sent are the same; a printer that lays out pages (the spooler)
// keeps a block on one page where it fits.
void printer_block();
bool printer_end();

// ---- The disk drive ----------------------------------------------------
// The disk in the drive is the current directory. With SCISCORE_DISKS (a
// ":"-separated list of folders) the user can change it; without, the drive
// is the current directory as it is. A folder of the list that is not there
// is a disk too, an empty drive while it is missing.
// Inserts the disk kept in the given folder (a missing folder of the list
// as an empty drive). Returns false if it cannot.
bool insert_disk(const char* folder);
// Next (+1) or previous (-1) disk of the list; does nothing without a list.
void change_disk(int step);
// Name of the disk in the drive, for the status line ("" without a list).
const char* disk_name();

// ---- The disk's files --------------------------------------------------
// A file is named by its bare name on the disk in the drive, or by a path
// whose last part is the name; the name finds the file whatever the case of
// its letters (DOS names are case-insensitive).
//
// What another user can put into a shared folder is never trusted: a
// symbolic link is followed only when it is the user's own or root's, and
// only regular files are read or written (a FIFO or a device under a data
// file's name is refused at once, never waited on).

// The name under which the file is found (the name as given when there is
// no such file), cut to size.
void find_disk_file(const char* name, char* found, size_t size);

enum class DiskOpen {
  kOpened,
  kMissing,     // there is no such file
  kRefused,     // a link of another user's, not a regular file, or too large
  kUnreadable,  // there, but it cannot be read (no right to, an I/O error)
};
// Opens the file for reading (binary): its contents are read at once, so
// no later read can fail or wait. *file is nullptr unless kOpened.
DiskOpen open_disk_file(const char* name, FILE** file);

enum class DiskWrite {
  kDone,
  kCannotOpen,  // the file (or the folder, for a new one) takes no writing
  kIoError,     // writing, syncing or renaming failed; the old file is kept
};
// Replaces the file's contents with size bytes, whole: afterwards the file
// holds the old bytes or the new ones, never a part, whatever happens. The
// screen is shown first; a signal that ends the program from outside
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT) and comes from then on is held until
// the call returns, so that what the screen showed is on the disk before
// the program ends. A SIGKILL meanwhile leaves the old bytes or the new. The
// existing file keeps its name, owner, group, mode, links and symbolic link
// (where its owner cannot be kept, the writer's own file takes its place
// only with the rights of everyone kept).
//
// A file of a disk's own data (a management disk's rosters, score files and
// slot tokens; a test disk's slot token) is written with its DataFile:
//   - a file made new takes the group and mode of the file it goes with
//     (like: the roster, the record), so that no file of a disk is more
//     open than its data; without one, the user's (0666 less the umask).
//     A file replaced keeps its mode, cut to no more rights for everyone
//     else (and for its group, where it has that file's) than that file
//     gives;
//   - with owners_only, a file under the name that belongs to another user
//     (neither the writer, the disk's owner, root, nor a member of the
//     disk's group where that group may write the disk) is foreign, never
//     the disk's: it is never written through, and is replaced by the
//     writer's own file, which that user may not write, where the folder
//     lets it; where it does not (a sticky folder of another user's), the
//     write is refused (kCannotOpen, disk_error() naming the file and its
//     owner).
struct DataFile {
  const char* like = nullptr;
  bool owners_only = false;
};
DiskWrite replace_disk_file(const char* name, const void* bytes, size_t size, const DataFile& data = {});

// Whether a write of the file as the disk owner's data (owners_only) would
// be refused: a foreign file stands under the name that the folder does not
// let the user replace. disk_error() then says which and whose.
bool foreign_file_stays(const char* name);

// Removes the file; false when there was none or it could not be removed.
bool remove_disk_file(const char* name);

// Why the last call on the disk's files or lock failed, for the user: the
// file's name and the reason ("sci1.dat: Permission denied"); "" after a
// call that did not fail.
const char* disk_error();

// Calling sequence of a command that changes a disk, and what each result
// leaves (the files of one write: the file, its temporary file, its undo
// copy):
//
//   lock_disk(&lock, wait)      kLocked: go on. kBusy, kFailed: nothing may
//                               be written; tell the user (disk_error()).
//                               Taking the lock puts back any file a killed
//                               writer left half rewritten, and removes the
//                               temporary files of writers that are gone.
//   open_disk_file(...)         read again what is to be changed, and decide
//                               on the disk as it is now.
//   replace_disk_file(...)      as often as the command needs; each:
//     kDone        the new contents are synced, under the name, with the
//                  folder synced. No temporary file or undo copy is left.
//     kCannotOpen  nothing was changed: the file (or the folder, for a new
//                  one) takes no writing, or is refused (another user's
//                  link, not a regular file); disk_error() says which.
//     kIoError     the old contents stand, as readers find them: the file
//                  itself, or, after a rewrite in place that could not be
//                  put back, its undo copy, which the next lock_disk puts
//                  back. The writer has removed its temporary file.
//   remove_disk_file(...)       false when there was no such file or it
//                               could not be removed.
//   unlock_disk(&lock)          also done by exec and by the end of the
//                               process, however it ends.
//
// Who removes what: a temporary file ".<name>.sciscore-<machine>-<pid>-
// <random>.tmp" is removed by its writer on every failure and renamed over
// the file on success; only a kill between its link and the rename leaves
// it, and the next write in the folder removes it (this machine's once its
// writer is gone, another machine's after 15 minutes). An undo copy
// ".<name>.sciscore-undo" is made whole before a rewrite in place and
// removed by its writer once the new contents (or the old ones, put back)
// are synced; a kill leaves it, readers read it meanwhile, and the next
// lock_disk puts it back and removes it.

// ---- The disk's lock -----------------------------------------------------
// One lock of the disk in the drive, held against the same lock of every
// other program (another terminal on a shared folder, another machine on a
// network folder). It is a lock file of the disk that is never replaced,
// taken over the whole of a command's reads and writes that go together,
// and by a test program for as long as it runs on its disk. A program that
// holds it never waits for anything without end, so a wait for it is
// bounded too. Taking it puts back any file that a writer killed while
// rewriting it in place left half written.
struct DiskLock {
  int fd;
};
enum class DiskLockResult {
  kLocked,
  kBusy,    // another program held it for all of the wait
  kFailed,  // the disk cannot be locked (no lock file can be made or opened,
            // or the file system refuses locks); disk_error() tells why
};
// Takes the lock of the disk in the drive, waiting at most wait_ms for it.
DiskLockResult lock_disk(DiskLock* lock, int wait_ms);
void unlock_disk(DiskLock* lock);
// Whether the lock is the lock of the disk in the drive now.
bool lock_covers_drive(const DiskLock* lock);

// A fresh random token of hex digits (digits characters and a zero).
void random_token(char* out, size_t digits);

// ---- DOS -------------------------------------------------------------------
// Replaces the process by the program of the given bare name in the current
// directory, argument list "exec" alone, environment unchanged. The screen is
// shown and the terminal restored first; when the start fails the terminal is
// taken back and the call returns.
void exec_program(const char* name);

// Writes text to standard output as DOS character output would; on the
// terminal the full-screen mode is left first, so that the text stays
// readable after the program has gone.
void write_console(const char* text, size_t n);

// Ends the process with the status (its low 8 bits reach the parent). The
// screen is shown (or dumped) and the terminal restored first.
[[noreturn]] void exit_process(int status);

}  // namespace platform
