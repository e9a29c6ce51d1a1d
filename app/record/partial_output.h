// What a recording writes is named as partial until it is complete: a video as FILE.part, the
// frames in a folder DIR.part. A recording that does not finish removes it; one that finishes
// gives it its own name.
#pragma once

#include <string>

class PartialFile {
public:
    // Creates FILE.part at once, so that a folder that cannot be written is found before the
    // show runs. False with one line in error.
    bool claim(const std::string& path, std::string& error);
    const std::string& partial_path() const { return partial_; }
    // Renames FILE.part to FILE. False with one line in error (FILE.part is then left for
    // discard()).
    bool commit(std::string& error);
    // Removes FILE.part.
    void discard();

private:
    std::string path_;
    std::string partial_;
};

class PartialFolder {
public:
    // Makes the folder DIR.part to write into. A DIR.part left by a recording that was cut short
    // (frames and sound.wav alone) is emptied and used again; anything else there is left alone
    // and refused. False with one line in error.
    bool claim(const std::string& dir, std::string& error);
    const std::string& partial_path() const { return partial_; }
    // Gives the frames the folder DIR: DIR.part becomes DIR when DIR is not there or is empty;
    // into a folder DIR that holds files the recording's files are moved one by one (files of
    // the same names are replaced) and DIR.part is removed. False with one line in error.
    bool commit(std::string& error);
    // Removes DIR.part and everything the recording wrote into it.
    void discard();

private:
    std::string dir_;
    std::string partial_;
};
