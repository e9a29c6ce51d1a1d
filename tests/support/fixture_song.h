// Fixture modules for the music and timeline tests: fast songs with one pattern per position,
// chosen row counts and sync commands.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "tools/xm/xm_writer.h"

struct FixtureSync {
    int position;
    int row;
    int value;
};

struct FixtureSongOptions {
    int positions = 47;
    int rows = 8;     // rows of every pattern not listed in long_positions
    int speed = 1;    // ticks per row
    int tempo = 255;  // BPM: a row of one tick then lasts 2.5 / 255 s
    // (position, rows): position 0 outlasts the credits' 12 s at speed 31, 1..3 give the water
    // scene a second, 14..16 reach the rows the end pictures wait for, 39 outlasts the greetings.
    std::vector<std::pair<int, int>> long_positions = {{0, 40},  {1, 32},  {2, 32},  {3, 32},
                                                       {14, 64}, {15, 64}, {16, 64}, {39, 48}};
    // (position, speed) set by effect F on the position's first row.
    std::vector<std::pair<int, int>> speed_changes = {{0, 31}, {1, 1}, {39, 31}, {40, 1}};
    std::vector<FixtureSync> syncs;
    // (position, row, target): effect B on that row jumps to the target position.
    std::vector<std::tuple<int, int, int>> jumps;
    int restart_position = 0;
};

xm::Module make_fixture_song(const FixtureSongOptions& options);
// Writes the module; fails the calling test on error.
void write_fixture_song(const std::string& path, const FixtureSongOptions& options);
