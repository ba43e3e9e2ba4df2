// The world of an application benchmark: a simulated camera streaming one size at 30 frames a
// second (YUYV, or MJPEG when asked), user defaults that make the application capture at that
// size and save into a temporary folder, and alerts answered at once.
#pragma once

#include "app/Alert.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sim/SimulatedKernel.h"

#include <QTemporaryDir>

#include <memory>

class BenchCamera {
public:
    BenchCamera(int width, int height, bool mjpeg = false) {
        platform::setStandardUserDefaults(std::make_unique<platform::MemoryUserDefaults>(
            platform::PlistDictionary{{"resourcespath", saving.path().toStdString()},
                                      {"captureresolution_width", width},
                                      {"captureresolution_height", height},
                                      {"captureresolution_format", mjpeg ? "MJPEG" : "YUV"}}));
        setAlertHook([](const AlertRequest&) { return 0; });
        kernel.install();
        platform::sim::CameraSpec spec;
        spec.name = "Bench Camera";
        spec.formats = {mjpeg ? platform::sim::SimFormat::mjpeg({{width, height}})
                              : platform::sim::SimFormat::yuyv({{width, height}})};
        camera = &kernel.addCamera(spec);
    }
    ~BenchCamera() { setAlertHook(nullptr); }
    BenchCamera(const BenchCamera&) = delete;
    BenchCamera& operator=(const BenchCamera&) = delete;

    QTemporaryDir saving;
    platform::sim::SimulatedKernel kernel;
    platform::sim::SimulatedCamera* camera = nullptr;
};
