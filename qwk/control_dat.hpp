// CONTROL.DAT: the board, the user and the conferences of a QWK packet.
//
// Lines as "QWK Mail Packet File Layout" (P. Y. Lee) gives them, CR LF (a
// bare LF is taken too). Real writers differ: MM/DD/YY or 4-digit-year
// dates, only the selected conferences listed (the count line then matches
// the list), and more lines after the three file names; all of it is taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qwk {

struct Conference {
    std::uint16_t number = 0;
    std::string name;
};

struct ControlDat {
    std::string bbs_name;
    std::string city;
    std::string phone;
    std::string sysop;
    std::string serial; // before the comma of line 5
    std::string bbs_id; // after it
    std::string date; // as written: MM-DD-YYYY, MM/DD/YY, ...
    std::string time; // HH:MM:SS
    std::string user;
    std::string menu;
    std::uint16_t netmail_conference = 0;
    std::int32_t message_count = 0; // as the line says
    std::int32_t stated_conferences = 0; // the count line plus one
    std::vector<Conference> conferences;
    std::string welcome;
    std::string news;
    std::string goodbye;
    std::vector<std::string> extra; // lines after the goodbye file name
    std::vector<std::string> lines; // every line, as split
};

// Parses the file's bytes. False, with `why` set, when the file stops before
// the conference list or a number line holds no number; a list shorter than
// its count line is taken as far as it goes, with `short_list` set.
bool ParseControlDat(std::string_view bytes, ControlDat& out, std::string& why,
                     bool* short_list = nullptr);

// The conference's name, or nullptr when CONTROL.DAT does not list it.
const Conference* FindConference(const ControlDat& c, std::uint16_t number);

} // namespace qwk
