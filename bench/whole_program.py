#!/usr/bin/env python3
"""An encoder program as a whole beside libx264, on camera-like content.

For each case (bit rate in kbit/s and picture rate), the file source of
the program (--program: Brannock, the default, or Caddlow) plays a 10 s
1080p 4:2:2 clip made by make_photo_clip (a sub-pixel pan over a
photograph with a moving object and new grain every picture), coded
4:2:2, streaming over plain UDP on loopback:
  - to test_receiver: coded rate, PSNR against the clip (luma and the mean
    of the three planes), pictures received;
  - to delay_receiver (the encoder stamping with the wall clock): the time
    from each picture's stamp to its last packet, median and 99th
    percentile;
  - the encoder's processor time per picture over the streaming seconds
    (utime + stime of the process from /proc, the start-up left out), and
    the drop lines of its log.
Beside it, ffmpeg with libx264 (preset ultrafast, tune zerolatency, on 1 and
4 threads, the same bit rate as average and maximum, and the 0.8 s buffer
of the encoder's send layer as its buffer)
codes the same raw frames: coded rate, PSNR against them (ffmpeg's psnr
filter) and the whole process's processor time per picture (getrusage of
the child).

  bench/whole_program.py [--build DIR] [--program Brannock|Caddlow] [--seconds S]
                         [--cases 20000x25,...] [--audio aac|pcm] [--delay-only]
                         [--keep DIR]

--audio is the stream's sound codec ("AudioCodec"): AAC, the default, makes
the encoder hold each picture until its codec delay's worth of pictures is
queued; PCM has no codec delay, so a picture is coded as soon as it arrives.
--delay-only runs the delay measurement alone (no PSNR run, no x264).
--keep DIR keeps each case's encoder log of the delay run and the
receiver's per-picture list (stamp, bytes, delay to the first and the last
packet), and prints the median and 99th percentile of the delay to the
first packet (the wait before sending: the hold, the coding and the wait in
the send buckets) and of the time from the first packet to the last (the
picture's drain).

DIR is an optimised build with the programs, the receivers and the benches
(cmake -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON; targets Brannock or Caddlow,
test_receiver delay_receiver make_photo_clip); default build-rel. The clips
are kept in --clips (default /tmp). Needs ffmpeg (scripts/deps.sh bench).
Figures move with the machine's load: pin with taskset and compare ratios
of one run. The encoder is told the processors it was started on
("CpuControlUse"): left to itself it numbers every processor of the machine
and pins its slice and pool threads across all of them, out of the taskset.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

DROP_LINE = re.compile(r"DROP: \(\d+\)")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH, HEIGHT = 1920, 1080


def make_clip(build, clips, fps, seconds):
    base = os.path.join(clips, f"whole-program-{fps}-{seconds}")
    if not (os.path.exists(base + ".yuv") and os.path.exists(base + ".yuv422p")):
        subprocess.run([os.path.join(build, "bench", "make_photo_clip"), base, str(fps * seconds), str(fps), "-raw"],
                       check=True, stdout=subprocess.DEVNULL)
    return base


def wait_for_port(path, proc):
    for _ in range(200):
        with open(path) as f:
            m = re.search(r"^PORT (\d+)", f.read(), re.M)
        if m:
            return int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("the receiver did not start")


def wait_for_capture(log, proc):
    """Waits for the encoder's log line that its capture started."""
    for _ in range(2400):
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                if "CaptureStart - SUCCESS" in f.read():
                    return
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("the encoder's capture did not start")


def process_seconds(pid):
    """utime + stime of a running process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


AUDIO_CODECS = {"aac": 0, "pcm": 3}


def percentile(values, p):
    """The same rank as delay_receiver's."""
    if not values:
        return 0.0
    v = sorted(values)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]


def read_list(path, skip_pictures):
    """delay_receiver's -list file: per picture (stamp order), the delay to
    its first packet and its drain (first to last packet), in ms, after the
    first skip_pictures."""
    rows = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 4:
                rows.append((int(fields[2]), int(fields[3]) - int(fields[2])))
    return rows[skip_pictures:]


def allowed_processors():
    """The processors this process may run on, as a "CpuControlUse" list."""
    return ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))


def run_program(build, program, scratch, clip, fps, kbps, seconds, receiver_args, epoch, audio=0):
    """Starts the receiver, then the encoder program for the clip's length
    plus a few seconds; returns the receiver's report, the encoder's
    processor seconds over the streaming window and its drop lines."""
    report = os.path.join(scratch, "receiver.txt")
    with open(report, "w") as out:
        receiver = subprocess.Popen(receiver_args, stdout=out, stderr=subprocess.DEVNULL, cwd=scratch)
    try:
        port = wait_for_port(report, receiver)
        settings = os.path.join(scratch, "settings.xml")
        with open(settings, "w") as f:
            f.write('<?xml version="1.0"?>\n<root><KV_HD_ENCODER CaptureDriver="FSRC" '
                    f'FileSource="{clip}.yuv" video_type="19201080" video_rate="{fps * 1000}" file422="1" '
                    f'ColorSpace="1" DecoderIP="127.0.0.1" udp_port="{port}" UseEpochTS="{1 if epoch else 0}" '
                    f'AudioCodec="{audio}" CpuControlUse="{allowed_processors()}" EnableLogDrop="1"/>'
                    '</root>\n')
        log = os.path.join(scratch, "encoder.log")
        # A log of an earlier run in this folder would show its capture start.
        if os.path.exists(log):
            os.remove(log)
        # The lifetime (tenths of a second) only bounds a run that goes
        # wrong: the encoder is told to quit ("q" on its console) once the
        # clip's length has streamed.
        ttl = (seconds + 120) * 10
        with open(os.path.join(scratch, "encoder.txt"), "w") as out:
            encoder = subprocess.Popen([os.path.join(build, "bin", program), "-ttl", str(ttl), "-logfile", log,
                                        "-upd", "-bitrate", str(kbps)], stdin=subprocess.PIPE, stdout=out,
                                       stderr=subprocess.STDOUT, cwd=scratch)
        # The window: from a second after the capture starts for the clip's
        # length less a second. The file source reads and converts the whole
        # clip before it starts (about 8 s for 10 s at 60 fps), and that work
        # lies outside the window.
        window = max(1, seconds - 1)
        wait_for_capture(log, encoder)
        time.sleep(1)
        first = process_seconds(encoder.pid)
        start = time.monotonic()
        time.sleep(window)
        cpu = process_seconds(encoder.pid) - first
        elapsed = time.monotonic() - start
        time.sleep(1)
        encoder.stdin.write(b"q\n")
        encoder.stdin.close()
        encoder.wait(timeout=60)
        receiver.wait(timeout=120)
    finally:
        for p in (receiver,):
            if p.poll() is None:
                p.kill()
    with open(report) as f:
        text = f.read()
    drops = 0
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            # The driver's drop messages print their kind first; the
            # statistics lines ("DROP=0(+0)", "DROP: R0[R]") are not drops.
            drops = sum(1 for line in f if DROP_LINE.search(line))
    return text, cpu * 1000.0 / (elapsed * fps), drops


def run_x264(scratch, clip, fps, kbps, frames, threads):
    out = os.path.join(scratch, f"x264-{threads}.h264")
    # The send layer's buffer: 0.8 s of the rate.
    buffer = max(1, kbps * 8 // 10)
    args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv422p",
            "-s", f"{WIDTH}x{HEIGHT}", "-r", str(fps), "-i", clip + ".yuv422p", "-frames:v", str(frames),
            "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads", str(threads),
            "-b:v", f"{kbps}k", "-maxrate", f"{kbps}k", "-bufsize", f"{buffer}k", "-f", "h264", out]
    proc = subprocess.Popen(args)
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise RuntimeError("ffmpeg failed: " + " ".join(args))
    cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000.0 / frames
    rate = os.path.getsize(out) * 8 / 1000.0 / (frames / fps)
    psnr = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", out, "-f", "rawvideo", "-pix_fmt", "yuv422p",
                           "-s", f"{WIDTH}x{HEIGHT}", "-r", str(fps), "-i", clip + ".yuv422p", "-lavfi", "psnr",
                           "-f", "null", "-"], capture_output=True, text=True).stderr
    m = re.search(r"PSNR y:([0-9.inf]+) u:[0-9.inf]+ v:[0-9.inf]+ average:([0-9.inf]+)", psnr)
    y, average = (float(m.group(1)), float(m.group(2))) if m else (0.0, 0.0)
    return rate, y, average, cpu_ms


def number(pattern, text, default=0.0):
    m = re.search(pattern, text)
    return float(m.group(1)) if m else default


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--clips", default=tempfile.gettempdir())
    parser.add_argument("--cases", default="20000x25,80000x25,20000x60,80000x60")
    parser.add_argument("--program", default="Brannock", choices=("Brannock", "Caddlow"))
    parser.add_argument("--audio", default="aac", choices=tuple(AUDIO_CODECS))
    parser.add_argument("--delay-only", action="store_true")
    parser.add_argument("--keep")
    a = parser.parse_args()
    audio = AUDIO_CODECS[a.audio]
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
    build = os.path.abspath(a.build)
    # The receiver decodes the program's generation.
    generation = "5" if a.program == "Caddlow" else "3"
    for tool in ("bin/" + a.program, "bin/test_receiver", "bin/delay_receiver", "bench/make_photo_clip"):
        if not os.path.exists(os.path.join(build, tool)):
            sys.exit(f"whole_program.py: {tool} is not built in {build}")
    if shutil.which("ffmpeg") is None:
        sys.exit("whole_program.py: ffmpeg is missing (scripts/deps.sh bench)")
    rows = []
    splits = []
    for case in a.cases.split(","):
        kbps, fps = (int(v) for v in case.split("x"))
        clip = make_clip(build, a.clips, fps, a.seconds)
        frames = fps * a.seconds
        with tempfile.TemporaryDirectory() as scratch:
            rate = luma = mean = 0.0
            pictures = 0
            if not a.delay_only:
                text, cpu, drops = run_program(build, a.program, scratch, clip, fps, kbps, a.seconds,
                                         [os.path.join(build, "bin", "test_receiver"), "-clip", clip + ".yuv",
                                          "-gen", generation, "-idle", "2000", "-max", str((a.seconds + 30) * 1000)],
                                         False, audio)
                rate = number(r"coded rate (\d+) kbit/s", text)
                luma = number(r"luma PSNR ([0-9.]+) dB", text)
                mean = number(r"decoded \d+ \(skip \d+\), slices \d+, PSNR ([0-9.]+) dB", text)
                pictures = int(number(r"frames received (\d+)", text))
            listing = os.path.join(scratch, "pictures.txt")
            delay, delay_cpu, delay_drops = run_program(build, a.program, scratch, clip, fps, kbps, a.seconds,
                                                        [os.path.join(build, "bin", "delay_receiver"), "-seconds",
                                                         str(a.seconds + 4), "-skip", "4", "-list", listing], True,
                                                        audio)
            p50 = number(r"median ([0-9.]+)", delay)
            p99 = number(r"p99 ([0-9.]+)", delay)
            if a.delay_only:
                pictures = int(number(r"pictures (\d+)", delay))
                rate = number(r"video (\d+) kbit/s", delay)
                cpu, drops = delay_cpu, delay_drops
            name = f"{a.program} {kbps} kbit/s {fps} fps"
            rows.append((name, rate / kbps, luma, mean, cpu, drops, pictures, p50, p99))
            if a.keep:
                stem = os.path.join(a.keep, f"{a.program}-{a.audio}-{kbps}x{fps}")
                shutil.copy(os.path.join(scratch, "encoder.log"), stem + ".log")
                if os.path.exists(listing):
                    shutil.copy(listing, stem + ".pictures")
                    # The receiver's skip is 4 s after the first packet.
                    listed = read_list(listing, 4 * fps)
                    first = [r[0] for r in listed]
                    drain = [r[1] for r in listed]
                    splits.append((name, percentile(first, 0.5), percentile(first, 0.99), percentile(drain, 0.5),
                                   percentile(drain, 0.99)))
            if a.delay_only:
                continue
            for threads in (1, 4):
                r, y, avg, c = run_x264(scratch, clip, fps, kbps, frames, threads)
                rows.append((f"x264 {threads}t {kbps} kbit/s {fps} fps", r / kbps, y, avg, c, None, frames, None, None))
    print(f"{'case':34} {'rate/target':>11} {'PSNR Y':>7} {'PSNR avg':>8} {'CPU ms/pic':>10} {'drops':>5} "
          f"{'pictures':>8} {'p50 ms':>7} {'p99 ms':>7}")
    for name, ratio, y, avg, cpu, drops, pictures, p50, p99 in rows:
        print(f"{name:34} {ratio:11.3f} {y:7.2f} {avg:8.2f} {cpu:10.1f} "
              f"{'' if drops is None else drops:>5} {pictures:8d} "
              f"{'' if p50 is None else f'{p50:.1f}':>7} {'' if p99 is None else f'{p99:.1f}':>7}")
    # Ratios of one run: the program's processor time over x264's on one thread,
    # and its luma PSNR lead, per case.
    if not a.delay_only:
        print()
        for i in range(0, len(rows), 3):
            ours, one = rows[i], rows[i + 1]
            print(f"{ours[0]:34} CPU {ours[4] / one[4] if one[4] else 0:.2f}x x264 1t, PSNR Y {ours[2] - one[2]:+.2f} dB")
    if splits:
        print()
        print(f"{'case (' + a.audio + ')':34} {'first p50':>9} {'first p99':>9} {'drain p50':>9} {'drain p99':>9}")
        for name, f50, f99, d50, d99 in splits:
            print(f"{name:34} {f50:9.0f} {f99:9.0f} {d50:9.0f} {d99:9.0f}")


if __name__ == "__main__":
    main()
