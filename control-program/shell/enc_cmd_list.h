#pragma once
// Work for the encoder as a list of commands, and the answers as a list of
// results in the same order.
#include <wx/object.h>

#include <string>
#include <vector>

struct EncCmd {
    EncCmd() = default;
    EncCmd(std::string command, std::string text);

    std::string command;    // sent unchanged; empty in result entries
    char type = 's';        // 's' text value, 'i' integer value
    int kind = 0;           // 1: the answer is converted to an integer
    std::string text;       // default text, or the answer in a result entry
    int intValue = 0;       // default integer, or the converted answer
    int isStatic = 0;       // not sent: text stands as the answer
    unsigned char allowEmpty = 0;  // an empty answer counts as an answer
};

// A row of a poll table. defaultReal leaves room for the page toolkit's
// real-valued records.
struct EncCmdTableRow {
    const char* command;
    char type;  // 's' or 'i'
    int defaultInt;
    const char* defaultText;
    double defaultReal = 0;
};

class EncCmdList : public wxObject {
public:
    EncCmdList() = default;
    ~EncCmdList() override = default;

    // The entry at index modulo the count (-1 is the last); null when empty.
    EncCmd* At(int index);
    const EncCmd* At(int index) const;
    void AddText(const std::string& command, const std::string& defaultText);
    void AddInt(const std::string& command, int defaultInt);
    // One entry per 's' or 'i' row; rows of another letter add nothing.
    void AddFromTable(const EncCmdTableRow* rows, size_t count);
    size_t Count() const { return entries.size(); }

    std::vector<EncCmd> entries;

private:
    wxDECLARE_DYNAMIC_CLASS(EncCmdList);
};

class EncResultList : public EncCmdList {
public:
    EncResultList() = default;
    ~EncResultList() override;
    // A copy of the answer at index (modulo the count); empty when none.
    std::string TextAt(int index) const;

private:
    wxDECLARE_DYNAMIC_CLASS(EncResultList);
};
