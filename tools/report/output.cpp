/*
 * Finds where the report may go and then puts it there in one step. place_output follows the
 * caller's own links to the final name, splits it into folder and base, and compares the real
 * folder with the disks. write_output takes that result, so it must run after a successful
 * place_output; it sweeps old temporaries, fills a new one in the same folder and renames it onto
 * the name. Both return an empty string for success and a message otherwise. The temporary's name
 * carries host and process number, which is what the sweep reads back to tell dead reports from
 * live ones.
 */
#include "tools/report/output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace report {

namespace {

// Eight links in a row are followed; a ninth gives the ELOOP message, which also ends a circle of
// links.
constexpr int kMostLinks = 8;
constexpr time_t kStale = 24 * 60 * 60;  // a temporary older than this belongs to no live report
const char kMark[] = ".sciscore-report.";

std::string cannot(const OutputFile& out, const std::string& why) {
  return "cannot write the report to " + out.given + ": " + why;
}

// Returns "" when the path cannot be resolved, with errno left for the caller's message.
std::string real_path(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? real : "";
}

// This host's name as it stands in a temporary's name: letters, digits and
// hyphens only.
std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "host";
  std::string out;
  for (char c : std::string(name)) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    // A dot becomes an underscore too, so "lab.pc1" gives "lab_pc1".
    out += plain ? c : '_';
  }
  return out.empty() ? "host" : out;
}

// For the base "r.txt" this gives ".r.txt.sciscore-report.", a hidden name.
std::string temp_prefix(const OutputFile& out) { return "." + out.base + kMark; }

// Removes the temporaries of the name that no live report holds.
void sweep(const OutputFile& out, const std::string& host) {
  DIR* dir = opendir(out.folder.c_str());
  if (dir == nullptr) return;
  std::string prefix = temp_prefix(out);
  time_t now = std::time(nullptr);
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // HOST.PID.XXXXXX
    std::string rest = name.substr(prefix.size());
    // Read from the right: in "lab_pc.4711.a1B2c3" the dots at 11 and 6 enclose the process number
    // 4711. A dot at 0 is excluded because 0 - 1 would wrap round.
    size_t random_dot = rest.rfind('.');
    size_t pid_dot = random_dot == std::string::npos || random_dot == 0 ? std::string::npos : rest.rfind('.', random_dot - 1);
    if (pid_dot == std::string::npos) continue;
    std::string their_host = rest.substr(0, pid_dot);
    std::string pid_text = rest.substr(pid_dot + 1, random_dot - pid_dot - 1);
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9)
      continue;
    std::string path = out.folder + "/" + name;
    struct stat st;
    // lstat looks at the entry itself, so a link is passed over, as are other users' files.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    auto pid = static_cast<pid_t>(std::atol(pid_text.c_str()));
    // Signal 0 only asks whether the process exists. ESRCH alone means gone; EPERM means it runs
    // under another user.
    bool gone = their_host == host && pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
    if (gone || now - st.st_mtime > kStale) unlink(path.c_str());
  }
  closedir(dir);
}

}  // namespace

std::string place_output(const std::string& given, const std::vector<std::string>& disks, OutputFile* out) {
  out->given = given;
  std::string name = given;
  for (int hop = 0;; ++hop) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
      // A missing name is fine: the report will be a new file there.
      if (errno == ENOENT) break;
      return cannot(*out, std::strerror(errno));
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode)) return cannot(*out, "it is not a plain file");
      break;
    }
    // A link is followed only when it is the caller's own: one that another
    // user planted could lead the report over any file the caller may write.
    if (st.st_uid != geteuid())
      return cannot(*out, name + " is a symbolic link of another user; the report never writes through it");
    if (hop == kMostLinks) return cannot(*out, std::strerror(ELOOP));
    char link[PATH_MAX];
    ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
    if (n < 0) return cannot(*out, std::strerror(errno));
    link[n] = 0;
    size_t slash = name.find_last_of('/');
    // A relative link counts from its own folder: "out/r.txt" leading to "new.txt" gives
    // "out/new.txt".
    name = link[0] == '/' || slash == std::string::npos ? std::string(link) : name.substr(0, slash + 1) + link;
  }
  size_t slash = name.find_last_of('/');
  out->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  out->base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (out->base.empty() || out->base == "." || out->base == "..") return cannot(*out, "it names a folder");
  std::string where = real_path(out->folder);
  if (where.empty()) return cannot(*out, std::strerror(errno));
  for (const std::string& disk : disks) {
    std::string real = real_path(disk);
    if (real.empty()) continue;
    // The closing slash keeps "/d/disk10" from passing as a folder inside "/d/disk1".
    std::string inside = real == "/" ? real : real + "/";
    if (where == real || where.compare(0, inside.size(), inside) == 0)
      return "will not write the report " + given + " onto the disk " + disk + "; name a file outside its folder";
  }
  return "";
}

std::string write_output(const OutputFile& out, const std::string& text) {
  std::string host = host_name();
  sweep(out, host);
  std::string target = out.folder + "/" + out.base;
  std::string temp = out.folder + "/" + temp_prefix(out) + host + "." + std::to_string(getpid()) + ".XXXXXX";
  // Replaces the six X in temp itself, so temp holds the real name from here on.
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return cannot(out, std::strerror(errno));
  // The mode of the report it replaces, else what a new file gets.
  struct stat old;
  // umask can be read only by setting it, so the old value is put back at once. With 022 a new
  // report gets 0644.
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777 : 0666 & ~mask;
  int error = fchmod(fd, mode) == 0 ? 0 : errno;
  size_t done = 0;
  while (error == 0 && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the text; one that takes nothing becomes EIO, so the loop
    // cannot spin.
    if (n <= 0) error = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that the name does not come to stand for contents not yet on the
  // disk.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  // rename never follows a link at the name: what stands there is replaced.
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    return cannot(out, std::strerror(error));
  }
  // Syncs the folder so that the rename itself lasts; a failure is ignored, as the report already
  // stands under its name.
  int folder = open(out.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)fsync(folder);
    close(folder);
  }
  return "";
}

}  // namespace report
