#pragma once
// A driver that makes and owns its devices, kept in index order: the count,
// the bounded look-up and the shutdown every such driver shares. Devices are
// destroyed through their CaptureTask base, as the framework asks.
#include <cstddef>
#include <vector>

#include "encoder/capture/capture_device.h"
#include "encoder/capture/capture_task.h"

template <class Device>
class DeviceListDriver : public CaptureDriver {
public:
    int DeviceCount() override { return static_cast<int>(devices_.size()); }
    CaptureDevice* GetDevice(int index) override {
        return index >= 0 && index < DeviceCount() ? devices_[static_cast<size_t>(index)] : nullptr;
    }
    void Shutdown() override {
        for (Device* d : devices_) delete static_cast<CaptureTask*>(d);
        devices_.clear();
    }

protected:
    ~DeviceListDriver() = default;
    std::vector<Device*> devices_;
};
