#!/usr/bin/python3
# Ground truth for the tone analysis tests, measured with numpy alone: reads mono float32
# samples, fits DC, the tone and its harmonics 2..10 below half the rate by least squares
# (numpy.linalg.lstsq) over the whole periods from `start`, and prints one line:
#   level_db thd thdn noise_db phase_rad
# level and noise in dB re 1.0 (sine convention), THD and THD+N as ratios to the
# fundamental, THD+N and noise within 20 Hz .. min(20 kHz, rate / 2) from numpy's rfft.
import sys

import numpy as np


def main():
    path, rate, freq, start, frames = sys.argv[1:6]
    rate, freq = float(rate), float(freq)
    start, frames = int(start), int(frames)
    x = np.fromfile(path, dtype="<f4").astype(np.float64)[start:start + frames]
    periods = np.floor(len(x) * freq / rate)
    n = int(round(periods * rate / freq))
    x = x[:n]
    t = np.arange(n, dtype=np.float64)
    harmonics = [h for h in range(1, 11) if h * freq < rate / 2]
    columns = [np.ones(n)]
    for h in harmonics:
        angle = 2 * np.pi * np.mod(h * freq * t, rate) / rate
        columns += [np.cos(angle), np.sin(angle)]
    a = np.stack(columns, axis=1)
    c, *_ = np.linalg.lstsq(a, x, rcond=None)
    amps = np.hypot(c[1::2], c[2::2])
    fundamental = amps[0]
    thd = np.sqrt(np.sum(amps[1:] ** 2)) / fundamental
    distortion = x - a[:, :3] @ c[:3]
    noise = x - a @ c

    def band_mean_square(r):
        spectrum = np.abs(np.fft.rfft(r)) ** 2
        f = np.arange(len(spectrum)) * rate / n
        weight = np.where((np.arange(len(spectrum)) == 0) | (2 * np.arange(len(spectrum)) == n), 1, 2)
        inside = (f >= 20.0) & (f <= min(20000.0, rate / 2))
        return np.sum((weight * spectrum)[inside]) / n / n

    thdn = np.sqrt(2 * band_mean_square(distortion)) / fundamental
    noise_db = 20 * np.log10(np.sqrt(2 * band_mean_square(noise)))
    phase = np.arctan2(-c[2], c[1])
    print("%.12g %.12g %.12g %.12g %.12g" % (20 * np.log10(fundamental), thd, thdn, noise_db, phase))


main()
