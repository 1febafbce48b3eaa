// Compresses every PDF under the given paths with the given profiles and prints one
// tab-separated line per file and profile, then one totals line per profile.
//
//     corpus_runner [--profile ID]... [--timeout SECONDS] [--keep DIR] PATH...
//
// Each compression runs in a child process of its own, so that the peak resident memory is that
// file's and a crash or a hang of one file cannot stop the run. Outputs go to a scratch folder
// that is removed at the end; with --keep, each sound output is also copied into DIR as
// INPUT-PATH.PROFILE.pdf (slashes turned into underscores), to compare outputs across builds. Every
// output is opened again with qpdf: one that does not open, or has another page count than its
// input, is reported as a failure, and so is a file left in the temporary folder or beside the
// output. Exit status: 0 when every compression ended with a sound result or an engine error, 1
// when one crashed, hung, threw anything else or gave an unsound result, 2 on bad arguments.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Skervo.h"

namespace fs = std::filesystem;
using skervo::CompressionProfile;

namespace
{

struct Options
{
    std::vector<CompressionProfile> profiles;
    std::vector<fs::path> paths;
    int timeoutSeconds = 300;
    std::optional<fs::path> keep;
};

struct Outcome
{
    bool ok = false;
    bool engineError = false; // a SkervoError or a filesystem_error: an expected failure
    skervo::CompressionResult result;
    std::string error;
    double seconds = 0;
    long peakKiB = 0;
};

struct Totals
{
    std::int64_t files = 0;
    std::int64_t failures = 0;
    std::int64_t originalSize = 0;
    std::int64_t compressedSize = 0;
    std::int64_t imagesFound = 0;
    std::int64_t imagesRecompressed = 0;
    std::int64_t imagesDownsampled = 0;
    std::int64_t keptOriginal = 0;
    double seconds = 0;
    long peakKiB = 0;
};

bool isPdfName(const fs::path& path)
{
    auto extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return extension == ".pdf";
}

std::vector<fs::path> collectFiles(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> files;
    for (const auto& path : paths) {
        if (!fs::is_directory(path)) {
            files.push_back(path);
            continue;
        }
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (entry.is_regular_file() && isPdfName(entry.path())) {
                found.push_back(entry.path());
            }
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\t' || c == '\r'; }, ' ');
    return text;
}

// Runs in the child: compresses, then writes the outcome to `fd` as tab-separated fields.
[[noreturn]] void compressInChild(
    int fd, const fs::path& input, const fs::path& output, const CompressionProfile& profile)
{
    std::ostringstream message;
    const auto start = std::chrono::steady_clock::now();
    try {
        const auto r = skervo::Skervo(profile).compress(input, output);
        message << "ok\t" << r.originalSize << '\t' << r.compressedSize << '\t' << r.imagesFound
                << '\t' << r.imagesRecompressed << '\t' << r.imagesDownsampled << '\t'
                << r.keptOriginal;
    } catch (const skervo::SkervoError& error) {
        message << "engine\t" << oneLine(error.errorDescription());
    } catch (const fs::filesystem_error& error) {
        message << "engine\t" << oneLine(error.what());
    } catch (const std::exception& error) {
        message << "other\t" << oneLine(error.what());
    } catch (...) {
        message << "other\tan exception of unknown type";
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    message << '\t' << elapsed.count();
    const auto text = message.str();
    const auto written = write(fd, text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
}

Outcome parseChildMessage(const std::string& text)
{
    std::istringstream in(text);
    std::string kind;
    std::getline(in, kind, '\t');
    Outcome outcome;
    if (kind == "ok") {
        auto& r = outcome.result;
        in >> r.originalSize >> r.compressedSize >> r.imagesFound >> r.imagesRecompressed
            >> r.imagesDownsampled >> r.keptOriginal >> outcome.seconds;
        outcome.ok = static_cast<bool>(in);
        if (!outcome.ok) {
            outcome.error = "unreadable report from the child: " + text;
        }
        return outcome;
    }
    std::getline(in, outcome.error, '\t');
    in >> outcome.seconds;
    outcome.engineError = kind == "engine";
    if (kind != "engine") {
        outcome.error = "unexpected exception: " + outcome.error;
    }
    return outcome;
}

Outcome runOne(
    const fs::path& input, const fs::path& output, const CompressionProfile& profile, int timeout)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return Outcome{.error = std::string("pipe failed: ") + std::strerror(errno)};
    }
    // The child must not inherit unwritten output: qpdf flushes the standard streams.
    std::cout.flush();
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return Outcome{.error = std::string("fork failed: ") + std::strerror(errno)};
    }
    if (child == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(timeout));
        compressInChild(fds[1], input, output, profile);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    Outcome outcome;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome = parseChildMessage(text);
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        outcome.error = "hung: no end after " + std::to_string(timeout) + " s";
        outcome.seconds = elapsed.count();
    } else if (WIFSIGNALED(status)) {
        outcome.error = std::string("crashed: ") + strsignal(WTERMSIG(status));
        outcome.seconds = elapsed.count();
    } else {
        outcome.error = "child ended with status " + std::to_string(WEXITSTATUS(status));
    }
    outcome.peakKiB = usage.ru_maxrss;
    return outcome;
}

// The page count of a file as qpdf reads it, warnings suppressed; none when it does not open.
std::optional<std::size_t> pageCount(const fs::path& path)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        return pdf.getAllPages().size();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Why a result is unsound, or nothing: the output must open whenever its input does, and hold
// as many pages.
std::string checkOutput(const fs::path& input, const fs::path& output)
{
    const auto inputPages = pageCount(input);
    if (!inputPages) {
        return {};
    }
    const auto outputPages = pageCount(output);
    if (!outputPages) {
        return "the output does not open";
    }
    if (*outputPages != *inputPages) {
        return "the output has " + std::to_string(*outputPages) + " pages, the input "
               + std::to_string(*inputPages);
    }
    return {};
}

void fail(Outcome& outcome, const std::string& problem)
{
    outcome.error += outcome.error.empty() ? "" : "; ";
    outcome.error += problem;
    outcome.engineError = false;
    outcome.ok = false;
}

void printHeader()
{
    std::cout << "file\tprofile\toriginalSize\tcompressedSize\tsaved\timagesFound"
                 "\timagesRecompressed\timagesDownsampled\tkeptOriginal\tseconds\tpeakKiB\terror\n";
}

void printOutcome(const fs::path& file, const std::string& profile, const Outcome& o)
{
    std::cout << file.string() << '\t' << profile << '\t';
    if (o.ok) {
        const auto& r = o.result;
        std::printf(
            "%lld\t%lld\t%.4f\t%lld\t%lld\t%lld\t%s\t",
            static_cast<long long>(r.originalSize),
            static_cast<long long>(r.compressedSize),
            r.savedFraction(),
            static_cast<long long>(r.imagesFound),
            static_cast<long long>(r.imagesRecompressed),
            static_cast<long long>(r.imagesDownsampled),
            r.keptOriginal ? "yes" : "no");
        std::fflush(stdout);
    } else {
        std::cout << "\t\t\t\t\t\t\t";
    }
    std::printf("%.3f\t%ld\t%s\n", o.seconds, o.peakKiB, o.error.c_str());
    std::fflush(stdout);
}

void add(Totals& totals, const Outcome& o)
{
    ++totals.files;
    totals.seconds += o.seconds;
    totals.peakKiB = std::max(totals.peakKiB, o.peakKiB);
    if (!o.ok) {
        ++totals.failures;
        return;
    }
    totals.originalSize += o.result.originalSize;
    totals.compressedSize += o.result.compressedSize;
    totals.imagesFound += o.result.imagesFound;
    totals.imagesRecompressed += o.result.imagesRecompressed;
    totals.imagesDownsampled += o.result.imagesDownsampled;
    totals.keptOriginal += o.result.keptOriginal ? 1 : 0;
}

void printTotals(const std::string& profile, const Totals& t)
{
    const double saved = t.originalSize > 0 ? static_cast<double>(t.originalSize - t.compressedSize)
                                                  / static_cast<double>(t.originalSize)
                                            : 0.0;
    std::printf(
        "TOTAL %lld files\t%s\t%lld\t%lld\t%.4f\t%lld\t%lld\t%lld\t%lld kept\t%.3f\t%ld\t%lld "
        "failed\n",
        static_cast<long long>(t.files),
        profile.c_str(),
        static_cast<long long>(t.originalSize),
        static_cast<long long>(t.compressedSize),
        saved,
        static_cast<long long>(t.imagesFound),
        static_cast<long long>(t.imagesRecompressed),
        static_cast<long long>(t.imagesDownsampled),
        static_cast<long long>(t.keptOriginal),
        t.seconds,
        t.peakKiB,
        static_cast<long long>(t.failures));
}

void keepOutput(
    const fs::path& output,
    const fs::path& folder,
    const fs::path& input,
    const std::string& profile)
{
    std::string name = input.string();
    std::replace(name.begin(), name.end(), '/', '_');
    // A path given as ../corpus would otherwise name a hidden file.
    name.erase(0, name.find_first_not_of("._"));
    fs::copy_file(
        output, folder / (name + "." + profile + ".pdf"), fs::copy_options::overwrite_existing);
}

int usage(const std::string& problem)
{
    std::cerr << problem
              << "\nusage: corpus_runner [--profile ID]... [--timeout SECONDS] [--keep DIR] "
                 "PATH...\n"
              << "profiles: light, medium, strong, lossless (default: all four)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--profile" || argument == "--timeout" || argument == "--keep")
            && i + 1 == argc) {
            return usage(argument + " needs a value");
        }
        if (argument == "--profile") {
            const auto profile = CompressionProfile::builtIn(argv[++i]);
            if (!profile) {
                return usage(std::string("no such profile: ") + argv[i]);
            }
            options.profiles.push_back(*profile);
        } else if (argument == "--timeout") {
            options.timeoutSeconds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--keep") {
            options.keep = argv[++i];
            fs::create_directories(*options.keep);
        } else if (argument.starts_with("--")) {
            return usage("unknown option " + argument);
        } else {
            options.paths.emplace_back(argument);
        }
    }
    if (options.paths.empty()) {
        return usage("no paths given");
    }
    if (options.profiles.empty()) {
        options.profiles = CompressionProfile::builtIn();
    }

    std::string pattern = (fs::temp_directory_path() / "corpus-runner-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "cannot create a scratch folder: " << std::strerror(errno) << '\n';
        return 1;
    }
    const fs::path scratch = pattern;
    // The engine's temporary files go here too, so that one left behind is seen and removed.
    const fs::path temporary = scratch / "tmp";
    fs::create_directory(temporary);
    setenv("TMPDIR", temporary.c_str(), 1);

    bool unexpected = false;
    std::map<std::string, Totals> totals;
    printHeader();
    for (const auto& file : collectFiles(options.paths)) {
        for (const auto& profile : options.profiles) {
            const auto output = scratch / (profile.id + ".pdf");
            auto outcome = runOne(file, output, profile, options.timeoutSeconds);
            if (outcome.ok) {
                if (const auto problem = checkOutput(file, output); !problem.empty()) {
                    fail(outcome, problem);
                }
            }
            if (!fs::is_empty(temporary)) {
                fail(outcome, "left a temporary file");
                for (const auto& entry : fs::directory_iterator(temporary)) {
                    fs::remove_all(entry.path());
                }
            }
            for (const auto& entry : fs::directory_iterator(scratch)) {
                if (entry.path() != temporary && entry.path() != output) {
                    fail(
                        outcome, "left " + entry.path().filename().string() + " beside the output");
                    fs::remove_all(entry.path());
                }
            }
            if (outcome.ok && options.keep) {
                keepOutput(output, *options.keep, file, profile.id);
            }
            printOutcome(file, profile.id, outcome);
            add(totals[profile.id], outcome);
            unexpected = unexpected || (!outcome.ok && !outcome.engineError);
            std::error_code ignored;
            fs::remove(output, ignored);
        }
    }
    for (const auto& profile : options.profiles) {
        printTotals(profile.id, totals[profile.id]);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return unexpected ? 1 : 0;
}
