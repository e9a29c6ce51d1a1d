// Runs a program on a pseudo-terminal of its own, as a user at a terminal would: what it draws
// there is collected, keys can be typed, and what it left unread in the terminal's input is seen.
#pragma once

#include <string>
#include <vector>

class Terminal {
public:
    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();

    // Starts `program` in `dir` with the terminal as its standard input and output; with
    // `output_file`, standard output and error go to that file instead. Environment entries are
    // "NAME=value", or "NAME" to remove one.
    bool start(const std::string& dir, const std::string& program,
               const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& output_file = "");
    // Collects what the program draws until `text` has appeared; false after timeout_ms.
    bool wait_for(const std::string& text, int timeout_ms);
    // Types keys into the terminal.
    void type(const std::string& keys);
    // Sends the program a signal, as kill(1) would.
    void signal(int number);
    // True when the terminal echoes what is typed (its modes as the program left them).
    bool echoes();
    // Collects until the program ends; false (and the program killed) after timeout_ms.
    bool finish(int timeout_ms, int& exit_code);
    // True when typed input is still waiting, unread, in the terminal (after the program ended).
    bool input_pending();
    const std::string& screen() const { return screen_; }

private:
    bool collect(int timeout_ms);
    void drain();

    int master_ = -1;
    int slave_ = -1;  // held open so that the input queue outlives the program
    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string screen_;
};
