/*
 * Runs a program to completion in a forked child, with its standard output and error sent to two
 * temporary files. The files are named by process id and a run counter. Once the child has ended,
 * the parent reads both files into a FinishedRun and deletes them.
 */
#pragma once
// A program run by a test to its end, its standard output and error collected.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

struct FinishedRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RunAs {
    // Nothing in its environment but these; the test's own environment when not given.
    std::optional<std::vector<std::string>> Environment;
    // Run as this user (and group) when the test runs as the superuser.
    std::optional<uid_t> User;
};

inline FinishedRun RunToTheEnd(const std::string& program, const std::vector<std::string>& args,
                               const RunAs& as = {}) {
    // The counter keeps file names apart between runs in one process: the second run in process
    // 4242 writes /tmp/k740-finished-run-4242-2.out.
    static int runs = 0;
    const std::string base =
        "/tmp/k740-finished-run-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
    const std::string outPath = base + ".out";
    const std::string errPath = base + ".err";
    const pid_t child = fork();
    if (child == 0) {
        dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        // The user id also serves as the group id. Any failure ends the child with 127 before the
        // program starts.
        if (as.User && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(*as.User) != 0 || setuid(*as.User) != 0)) {
            _exit(127);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (as.Environment) {
            std::vector<char*> envp;
            for (const std::string& e : *as.Environment) {
                envp.push_back(const_cast<char*>(e.c_str()));
            }
            envp.push_back(nullptr);
            execve(program.c_str(), argv.data(), envp.data());
        } else {
            execv(program.c_str(), argv.data());
        }
        // Reached only when exec fails, so the run reports 127.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    FinishedRun run;
    // A child killed by a signal reports -1.
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadWholeFile(outPath);
    run.Err = ReadWholeFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}
