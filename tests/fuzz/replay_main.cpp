// The fuzz targets' program where libFuzzer is not at hand (the GCC build of
// CI): it runs the inputs of the files and folders named through the target
// (the inputs that once found a fault among them), then mutations of them
// for the seconds given, so that each target keeps building, no fault it
// found comes back, and a crash of a simple mutation shows at once. The
// mutations follow a fixed seed, so a run repeats; an input that crashes is
// written to "crash-<pid>" in the working folder.
//   replay_<name> [--seconds=N] [--max-len=N] [--seed=N] <file or folder>...

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The input being run, for the crash handler: only what a signal handler may touch.
const std::string* g_current = nullptr;

extern "C" void WriteCrashInput(int signal_number) {
  char name[32];
  std::snprintf(name, sizeof name, "crash-%d", static_cast<int>(getpid()));
  const int file = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file >= 0 && g_current != nullptr) {
    [[maybe_unused]] const ssize_t written = write(file, g_current->data(), g_current->size());
    close(file);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void Run(const std::string& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  g_current = nullptr;
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One to four changes of the kinds libFuzzer makes most: bytes changed,
// inserted, erased or repeated, the text cut, a piece of another input.
std::string Mutate(std::string input, const std::vector<std::string>& inputs, std::mt19937& random, size_t max_len) {
  auto below = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
  const char interesting[] = {'\0', '\xFF', '\x7F', '\x80', '0', '9', '"', '<', '>', '[', ']', '{', '}', '.', ',', ';', '\n'};
  for (size_t changes = 1 + below(4); changes > 0; --changes) {
    switch (below(7)) {
      case 0:
        if (!input.empty()) input[below(input.size())] = static_cast<char>(random());
        break;
      case 1:
        if (!input.empty()) input[below(input.size())] = interesting[below(sizeof interesting)];
        break;
      case 2:
        input.insert(below(input.size() + 1), 1 + below(8), static_cast<char>(random()));
        break;
      case 3:
        if (!input.empty()) {
          const size_t at = below(input.size());
          input.erase(at, 1 + below(input.size() - at));
        }
        break;
      case 4:
        if (!input.empty()) {
          const size_t at = below(input.size());
          const std::string piece = input.substr(at, 1 + below(std::min<size_t>(input.size() - at, 64)));
          input.insert(below(input.size() + 1), piece);
        }
        break;
      case 5:
        input.resize(below(input.size() + 1));
        break;
      default: {
        const std::string& other = inputs[below(inputs.size())];
        if (!other.empty()) {
          const size_t at = below(other.size());
          input.insert(below(input.size() + 1), other.substr(at, 1 + below(other.size() - at)));
        }
        break;
      }
    }
  }
  if (input.size() > max_len) input.resize(max_len);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  double seconds = 0;
  size_t max_len = 65536;
  unsigned seed = 1;
  std::vector<std::string> inputs;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg.starts_with("--seconds=")) {
      seconds = std::atof(argv[k] + 10);
    } else if (arg.starts_with("--max-len=")) {
      max_len = static_cast<size_t>(std::atol(argv[k] + 10));
    } else if (arg.starts_with("--seed=")) {
      seed = static_cast<unsigned>(std::atol(argv[k] + 7));
    } else if (std::filesystem::is_directory(argv[k])) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(argv[k]))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());  // a fixed order, for a run that repeats
      for (const auto& file : files) inputs.push_back(ReadFile(file));
    } else if (std::filesystem::is_regular_file(argv[k])) {
      inputs.push_back(ReadFile(argv[k]));
    } else {
      std::fprintf(stderr, "No input file or folder '%s'\n", argv[k]);
      return 2;
    }
  }
  for (int signal_number : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(signal_number, WriteCrashInput);
  if (inputs.empty()) inputs.emplace_back();
  for (const std::string& input : inputs) Run(input);
  std::mt19937 random(seed);
  size_t runs = inputs.size();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    Run(Mutate(inputs[random() % inputs.size()], inputs, random, max_len));
    ++runs;
  }
  std::printf("%zu inputs, %zu runs\n", inputs.size(), runs);
  return 0;
}
