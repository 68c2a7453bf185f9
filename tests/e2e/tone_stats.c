/* Reads raw 16-bit little-endian stereo frames from a file, leaves out the first SKIP
 * frames, and prints for each channel the peak magnitude and the frequency in Hz as
 * rising zero crossings per second at RATE:
 *     peakL peakR freqL freqR
 * Usage: tone_stats FILE RATE SKIP */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: tone_stats FILE RATE SKIP\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 2;
    }
    const long rate = strtol(argv[2], NULL, 10);
    const long skip = strtol(argv[3], NULL, 10);
    long frames = 0;
    long crossings[2] = {0, 0};
    long first[2] = {-1, -1};
    long last[2] = {-1, -1};
    int peak[2] = {0, 0};
    int previous[2] = {0, 0};
    unsigned char bytes[4];
    while (fread(bytes, 1, 4, in) == 4) {
        int sample[2];
        sample[0] = (int16_t)(uint16_t)(bytes[0] | (bytes[1] << 8));
        sample[1] = (int16_t)(uint16_t)(bytes[2] | (bytes[3] << 8));
        if (frames >= skip) {
            for (int c = 0; c < 2; ++c) {
                const int magnitude = abs(sample[c]);
                if (magnitude > peak[c]) {
                    peak[c] = magnitude;
                }
                if (frames > skip && previous[c] < 0 && sample[c] >= 0) {
                    if (first[c] < 0) {
                        first[c] = frames;
                    } else {
                        ++crossings[c];
                    }
                    last[c] = frames;
                }
            }
        }
        previous[0] = sample[0];
        previous[1] = sample[1];
        ++frames;
    }
    fclose(in);
    /* Whole periods between the first and the last rising crossing. */
    double hz[2] = {0.0, 0.0};
    for (int c = 0; c < 2; ++c) {
        if (crossings[c] > 0 && last[c] > first[c]) {
            hz[c] = (double)crossings[c] * (double)rate / (double)(last[c] - first[c]);
        }
    }
    printf("%d %d %.1f %.1f", peak[0], peak[1], hz[0], hz[1]);
    printf("\n");
    return frames > skip ? 0 : 1;
}
