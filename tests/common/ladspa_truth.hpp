#pragma once
// Ground truth from outside the program: a LADSPA plug-in (Debian's swh-plugins) run offline
// through sox on steady sines, each result fitted by least squares in numpy. The gain in dB
// of the plug-in at each frequency, for an input sine of peak 0.5.

#include "temp_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace sonivel::testing {

inline constexpr const char* kButterworthPlugin = "/usr/lib/ladspa/butterworth_1902.so";

// True when sox, the plug-in and numpy (Debian's, for /usr/bin/python3) are all there.
inline bool OfflineTruthAvailable(const std::string& plugin) {
    return access(plugin.c_str(), R_OK) == 0 && std::system("command -v sox >/dev/null") == 0 &&
           std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

// The plug-in's gain at each frequency (dB), its controls as sox takes them ("1000 1.4"):
// one second of each sine at 48000 through the plug-in, the last half fitted.
inline std::vector<double> OfflineGainDb(const std::string& plugin, const std::string& label,
                                         const std::string& controls,
                                         const std::vector<double>& freqs) {
    TempFolder dir;
    const std::string raw = " -t raw -r 48000 -e floating-point -b 32 -c 1 ";
    std::string script = "import numpy as np\n";
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const std::string file = dir / ("tone" + std::to_string(i) + ".raw");
        const std::string hz = std::to_string(freqs[i]);
        const std::string command = "sox -n" + raw + file + " synth 1 sine " + hz +
                                    " vol 0.5 ladspa " + plugin + " " + label + " " + controls;
        if (std::system(command.c_str()) != 0) {
            return {};
        }
        script += "y=np.fromfile('" + file +
                  "',dtype=np.float32).astype(np.float64)[24000:]\n"
                  "t=np.arange(24000,48000)/48000.0\n"
                  "m=np.column_stack([np.sin(2*np.pi*" +
                  hz + "*t),np.cos(2*np.pi*" + hz +
                  "*t),np.ones_like(t)])\n"
                  "c=np.linalg.lstsq(m,y,rcond=None)[0]\n"
                  "print(20*np.log10(np.hypot(c[0],c[1])/0.5))\n";
    }
    std::ofstream(dir / "truth.py") << script;
    std::FILE* pipe = popen(("/usr/bin/python3 " + (dir / "truth.py")).c_str(), "r");
    std::vector<double> gains;
    if (pipe == nullptr) {
        return gains;
    }
    double v = 0.0;
    while (std::fscanf(pipe, "%lf", &v) == 1) {
        gains.push_back(v);
    }
    pclose(pipe);
    return gains;
}

} // namespace sonivel::testing
