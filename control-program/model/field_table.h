#pragma once
// A table of fields built on first use, with the list of its field objects
// in the order they were built: the collector takes every field
// constructed on this thread while the table's rows are built.
#include <vector>

#include "control-program/model/preset_field.h"

class FieldCollector {
public:
    explicit FieldCollector(std::vector<PresetField*>* into);
    ~FieldCollector() { Stop(); }
    FieldCollector(const FieldCollector&) = delete;
    FieldCollector& operator=(const FieldCollector&) = delete;
    void Stop();

private:
    std::vector<PresetField*>* previous_;
    bool active_ = true;
};

template <class Rows>
struct FieldTable {
    std::vector<PresetField*> fields;
    FieldCollector collector{&fields};
    Rows rows;
    FieldTable() { collector.Stop(); }
};
