/*
 * Builds command lists entry by entry or from a table, and reads commands and results back by an
 * index that wraps round the count. Both lists share one entry type and one lookup, so a position
 * means the same in either.
 */
#include "control-program/shell/enc_cmd_list.h"

#include "control-program/shell/prints.h"

wxIMPLEMENT_DYNAMIC_CLASS(EncCmdList, wxObject);
wxIMPLEMENT_DYNAMIC_CLASS(EncResultList, EncCmdList);

EncCmd::EncCmd(std::string command, std::string text) : command(std::move(command)), text(std::move(text)) {}

EncCmd* EncCmdList::At(int index) {
    if (entries.empty()) return nullptr;
    const long count = static_cast<long>(entries.size());
    long i = index % count;
    // The remainder keeps the sign of the index: with 3 entries, -1 gives -1 and becomes 2, while
    // 4 gives 1.
    if (i < 0) i += count;
    // This points into the vector, so adding an entry can leave it dangling.
    return &entries[static_cast<size_t>(i)];
}

const EncCmd* EncCmdList::At(int index) const { return const_cast<EncCmdList*>(this)->At(index); }

void EncCmdList::AddText(const std::string& command, const std::string& defaultText) {
    entries.emplace_back(command, defaultText);
}

void EncCmdList::AddInt(const std::string& command, int defaultInt) {
    EncCmd entry(command, "");
    entry.type = 'i';
    entry.kind = 1;
    entry.intValue = defaultInt;
    entries.push_back(std::move(entry));
}

void EncCmdList::AddFromTable(const EncCmdTableRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const EncCmdTableRow& row = rows[i];
        const std::string command = row.command ? row.command : "";
        if (row.type == 's')
            AddText(command, row.defaultText ? row.defaultText : "");
        else if (row.type == 'i')
            AddInt(command, row.defaultInt);
    }
}

EncResultList::~EncResultList() { DebugLevel1Printf("%s() released\n", __func__); }

std::string EncResultList::TextAt(int index) const {
    const EncCmd* entry = At(index);
    return entry ? entry->text : "";
}
