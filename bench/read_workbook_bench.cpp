// read_workbook_bench: reading a large xlsx sheet into a cell grid.
//
// Writes a workbook of 50,000 rows by 20 columns (half numbers, half Korean
// texts, as a school's course export looks) with libxlsxwriter, then times
//   - our reader (read_sheet) turning the sheet into a grid of texts,
//   - the peer: openpyxl in read-only mode doing the same
//     (bench/read_workbook_bench.py under /usr/bin/python3),
//   - the limit: libzip decompressing the sheet part alone into a counter,
// and prints the three times, the ratios, and the peak memory of a fresh
// process that only reads the grid, against the decompressed sheet size.
// Each time is one run after one warm-up run (the file is in the page cache).
//
// usage: read_workbook_bench [ROWS]      (default 50000)
//        read_workbook_bench --write FILE (writes the workbook, for profiling)
//        read_workbook_bench --read FILE  (reads it once, prints its peak memory)
//        read_workbook_bench --digest FILE (prints the digest of its first sheet's grid)
//
// The digest (SHA-256 over every cell text, each preceded by its length, row
// by row) is printed with the figures, so a faster reader can show that it
// still yields the same grid.
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/platform/digest.h"
#include "agent/platform/spreadsheet/workbook_reader.h"

namespace {

constexpr int kColumns = 20;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_workbook(const std::filesystem::path& file, int rows) {
  const char* subjects[] = {"국어", "수학", "영어", "한국사", "통합사회", "통합과학", "과학탐구실험", "기술·가정",
                            "정보", "제2외국어", "한문", "음악", "미술", "체육"};
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "과목 목록");
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (c % 2 == 0) {
        const double value = c % 4 == 0 ? 20000 + r : r * 0.25 + c;
        worksheet_write_number(sheet, r, static_cast<lxw_col_t>(c), value, nullptr);
      } else {
        // Mostly repeated names (shared strings) with a unique one per row.
        const std::string text = c == 1 ? "학생" + std::to_string(r) + " 홍길동"
                                        : std::string(subjects[(r + c) % 14]) + " " + std::to_string(c);
        worksheet_write_string(sheet, r, static_cast<lxw_col_t>(c), text.c_str(), nullptr);
      }
    }
  }
  if (workbook_close(workbook) != LXW_NO_ERROR) {
    std::fprintf(stderr, "could not write %s\n", file.c_str());
    std::exit(1);
  }
}

// Decompresses one part into a byte counter: the floor for any reader.
uint64_t decompress_part(const std::filesystem::path& file, const char* part) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
  zip_file_t* entry = archive ? zip_fopen(archive, part, 0) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "cannot open %s in %s\n", part, file.c_str());
    std::exit(1);
  }
  std::vector<char> buffer(256 * 1024);
  uint64_t total = 0;
  zip_int64_t got;
  while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(got);
  zip_fclose(entry);
  zip_discard(archive);
  return total;
}

size_t read_grid(const std::filesystem::path& file) {
  const agent::platform::SheetGrid grid = agent::platform::read_sheet(file, size_t{0});
  size_t cells = 0;
  for (const auto& row : grid.rows) cells += row.size();
  return cells;
}

std::string grid_digest(const std::filesystem::path& file) {
  const agent::platform::SheetGrid grid = agent::platform::read_sheet(file, size_t{0});
  std::string bytes;
  for (const auto& row : grid.rows) {
    for (const auto& cell : row) {
      bytes += std::to_string(cell.size());
      bytes += ':';
      bytes += cell;
    }
    bytes += '\n';
  }
  return agent::sha256_hex(bytes);
}

// The peak resident memory (KiB) of this process since it started: VmHWM
// belongs to the process image itself, unlike ru_maxrss, which a spawned
// child inherits from the moment before exec (the parent's whole size).
long own_peak_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// The peak memory of a fresh run of this program with `arguments`, as it reports it.
long child_peak_kib(const std::vector<std::string>& arguments) {
  std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "'";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long kib = -1;
  if (std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
  if (pclose(pipe) != 0) return -1;
  return kib;
}

std::filesystem::path peer_script(const char* argv0) {
  for (std::filesystem::path folder : {std::filesystem::path(argv0).parent_path() / ".." / ".." / "bench",
                                       std::filesystem::current_path() / "bench", std::filesystem::current_path()}) {
    if (std::filesystem::exists(folder / "read_workbook_bench.py")) return folder / "read_workbook_bench.py";
  }
  return "read_workbook_bench.py";
}

double run_peer(const std::filesystem::path& script, const std::filesystem::path& file) {
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double seconds = -1;
  unsigned long cells = 0;
  if (std::fscanf(pipe, "%lf %lu", &seconds, &cells) != 2) seconds = -1;
  if (pclose(pipe) != 0) return -1;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") {
    const agent::platform::SheetGrid grid = agent::platform::read_sheet(argv[2], size_t{0});
    std::printf("%ld\n", own_peak_kib());  // while the grid is still held
    return grid.rows.empty() ? 1 : 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--digest") {
    std::printf("%s\n", grid_digest(argv[2]).c_str());
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--idle") {
    std::printf("%ld\n", own_peak_kib());
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--write") {  // keeps a workbook for profiling
    write_workbook(argv[2], 50000);
    return 0;
  }
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;

  const auto folder = std::filesystem::temp_directory_path() / ("read-workbook-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "bench.xlsx";
  write_workbook(file, rows);

  const char* part = "xl/worksheets/sheet1.xml";
  decompress_part(file, part);  // warm-up
  auto start = std::chrono::steady_clock::now();
  const uint64_t sheet_bytes = decompress_part(file, part);
  const double limit_seconds = seconds_since(start);

  read_grid(file);  // warm-up
  start = std::chrono::steady_clock::now();
  const size_t cells = read_grid(file);
  const double ours_seconds = seconds_since(start);

  const double peer_seconds = run_peer(peer_script(argv[0]), file);

  const long idle_kib = child_peak_kib({"--idle"});
  const long read_kib = child_peak_kib({"--read", file.string()});

  std::printf("workbook: %d rows x %d columns, %zu cells, file %.1f MiB, sheet part %.1f MiB decompressed\n", rows,
              kColumns, cells, std::filesystem::file_size(file) / 1048576.0, sheet_bytes / 1048576.0);
  std::printf("ours    (read_sheet to a grid of texts):        %8.3f s\n", ours_seconds);
  std::printf("limit   (libzip: decompress the sheet part):    %8.3f s   ours / limit  = %.2f  (goal <= 3)\n",
              limit_seconds, ours_seconds / limit_seconds);
  if (peer_seconds > 0) {
    std::printf("peer    (openpyxl read-only, cells to text):    %8.3f s   peer / ours   = %.1f  (goal >= 20)\n",
                peer_seconds, peer_seconds / ours_seconds);
  } else {
    std::printf("peer    (openpyxl read-only): could not run /usr/bin/python3 with openpyxl\n");
  }
  if (idle_kib > 0 && read_kib > 0) {
    const double peak_mib = (read_kib - idle_kib) / 1024.0;
    std::printf("memory  (peak RSS of a reading process less an idle one): %.1f MiB = %.2f x the sheet part (goal < 4)\n",
                peak_mib, peak_mib * 1048576.0 / static_cast<double>(sheet_bytes));
  }
  std::printf("grid    (SHA-256 of the cell texts): %s\n", grid_digest(file).c_str());
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
