#!/usr/bin/env python3
"""A generation's slice coding split by stage, from callgrind's per-picture
dumps (scripts/slice-profile.sh makes them) and optionally a perf record of
the same case.

A function named in STAGES counts for its stage with everything it calls;
any other function's own cost goes to its callers in proportion to what each
call cost (callgrind keeps caller and callee, not the whole stack, so a helper
shared by two stages is split as its calls were), until it meets a stage.

With --slice-ms (the bench's sliceCpuMs, the slice thread's CPU time a
picture) the time shares become milliseconds a picture; --save keeps a
case's stage figures, and --compare prints two saved cases side by side
with each stage's time per instruction of the second over the first.

  slice_stages.py [--gen 3|5] [--top N] [--perf perf.data [--slice-ms MS]] [--save FILE] DUMP...
  slice_stages.py --compare FIRST SECOND
"""
import argparse
import collections
import json
import re
import subprocess
import sys

# Per generation, in order: the first pattern that matches names the stage.
# The two tables name the same stages where the work is the same, so their
# rows compare; compensation's pattern is shared (the motion part is common
# code, and its entry points are named alike in both).
COMPENSATION = ('motion compensation',
                r'(MotionCompensatePicture|CompensatePlanesJob|PadReferenceLuma|PadReferenceChroma|ExtendReferences|'
                r'MotionCompensateRows|MotionCompensatePlanes|CompensateBlock)')
STAGES = {
    '3': [
        ('packetising', r'^qvel3::CodecEncPacketize'),
        ('frame end (reference copy)', r'^qvel3::(CodecEncEndFrame|SwapReferencePictures|SaveCurrentPicture)\('),
        ('loop filter + deringing',
         r'^qvel3::(DeblockSchedule|RefreshDeblockSchedule|DeblockLumaBlock|DeblockChromaBlock|DeringBlock|'
         r'DeblockBlock8x8|DeblockWithEdges)'),
        ('reconstruction',
         r'^qvel3::(\(anonymous namespace\)::ReconstructAll|ReconstructPlaneJob|RestoreCurrentPicture|'
         r'MirrorPictureEdgeRows)\('),
        ('AC coding', r'^qvel3::EncodeAcPart\('),
        ('side info: DC, block flags, coefficient mask',
         r'^qvel3::(EncodeBlockInfoAndDc|WriteCoefficientMaskSection|AppendResidualSections|ScanOrderBlock)'),
        ('side info: motion field', r'^(qvel3|qvcodec)::(EncodeCurrentMvField|EncodeMvField8x8|EncodeMvField16x16)'),
        COMPENSATION,
        ('motion search',
         r'^(int |void )?(qvel3|qvcodec)::(EstimateMotion8x8|EstimateMotion16x16|ClusterMotion32x32|'
         r'MergeMotionClusters)'),
        ('motion: rest of the motion part',
         r'^(int |void )?(qvel3|qvcodec)::(EncodeMotionSection|EncodeMotionVectors|FitMotionToShare|WriteRefreshHeader)'),
        ('prefilter', r'^qvel3::Prefilter\('),
        ('residual + forward DCT + block decisions', r'^qvel3::TransformStage\('),
        ('quantisation (requantise, per round)', r'^qvel3::RequantizeSlice(Rows|AfterSample)?\('),
        ('fit to sections', r'^qvel3::(RequantizeRoundToSections|SectionFit)'),
        ('frame control / rate control', r'^(qvel3::(CodecEncBeginFrame|CodecEncodeSlice)|qvcodec::RateControl)'),
    ],
    # Generation 5 has no loop filter, prefilter or section fit; its analysis
    # is generation 3's transform stage, and the motion part reduces the
    # 16-bit luma source to the bytes the search reads.
    '5': [
        ('packetising', r'^qvel5::CodecEncPacketize'),
        ('frame end (reference copy)', r'^qvel5::(CodecEncEndFrame|SwapReferencePictures)\('),
        ('reconstruction', r'^qvel5::(ReconstructLumaRows|ReconstructChromaRows)\('),
        ('AC coding', r'^qvel5::EncodeAcPart\('),
        ('side info: DC, block flags, coefficient mask',
         r'^qvel5::(EncodeResidual|EncodeBaseSections|WriteQuantSection|CoefficientModeMap|AssembleSlice)\('),
        ('side info: motion field', r'^(qvel5|qvcodec)::(EncodeCurrentMvField|EncodeMvField8x8|EncodeMvField16x16)'),
        COMPENSATION,
        ('motion search',
         r'^(int |void )?(qvel5|qvcodec)::(EstimateMotion8x8|EstimateMotion16x16|ClusterMotion32x32|'
         r'MergeMotionClusters)'),
        ('motion: rest of the motion part',
         r'^(int |void )?(qvel5|qvcodec)::(EncodeMotionSection|EncodeMotionVectors|FitMotionToShare|WriteRefreshHeader|'
         r'ReduceSourceToBytes)'),
        ('residual + forward DCT + block decisions', r'^qvel5::(AnalyseSlicePicture|KeepAnalysis|RestoreAnalysis)\('),
        ('quantisation (requantise, per round)', r'^qvel5::QuantizeResidual\('),
        ('quality measure (PSNR)', r'^qvel5::(\(anonymous namespace\)::)?QualityMeasure\('),
        ('frame control / rate control', r'^(qvel5::(CodecEncBeginFrame|CodecEncodeSlice)|qvcodec::RateControl)'),
    ],
}
OUTSIDE = 'outside the stages'


def stage_of(fn, table):
    for name, rx in table:
        if re.search(rx, fn):
            return name
    return None


def load(paths):
    """Own cost per function, inclusive cost and count per call edge (Ir)."""
    own, edges, calls = collections.Counter(), collections.Counter(), collections.Counter()
    for path in paths:
        names = {}
        fn = callee = None
        call_line = False

        def name(text):
            m = re.match(r'\((\d+)\)(?: (.*))?$', text)
            if not m:
                return text
            if m.group(2) is not None:
                names[m.group(1)] = m.group(2)
            return names.get(m.group(1), '#' + m.group(1))

        # Cost lines lead with one column per position kind (two with
        # --dump-instr=yes: the instruction and the line).
        places = 1
        with open(path, errors='replace') as f:
            for line in f:
                line = line.rstrip('\n')
                if not line:
                    continue
                if line.startswith('positions:'):
                    places = len(line.split()) - 1
                    continue
                if line[0].isdigit() or line[0] in '+-*':
                    parts = line.split()
                    cost = int(parts[places]) if len(parts) > places else 0
                    if call_line:
                        edges[(fn, callee)] += cost
                        call_line = False
                    else:
                        own[fn] += cost
                elif line.startswith('fn='):
                    fn = name(line[3:])
                elif line.startswith('cfn='):
                    callee = name(line[4:])
                elif line.startswith('calls='):
                    call_line = True
                    calls[(fn, callee)] += int(line[6:].split()[0])
    return own, edges, calls


def attribute(own, edges, table):
    """Per stage its cost, and per stage the functions it came from."""
    callers = collections.defaultdict(list)
    for (a, b), c in edges.items():
        if a != b and c > 0:
            callers[b].append((a, c))
    memo = {}

    def shares(f, stack):
        if f in memo:
            return memo[f]
        s = stage_of(f, table)
        if s:
            d = {s: 1.0}
        else:
            cs = [(a, c) for a, c in callers.get(f, []) if a not in stack]
            total = sum(c for _, c in cs)
            d = collections.Counter()
            if total == 0:
                d[OUTSIDE] = 1.0
            else:
                stack.add(f)
                for a, c in cs:
                    for k, v in shares(a, stack).items():
                        d[k] += v * c / total
                stack.discard(f)
        memo[f] = d
        return d

    per, source = collections.Counter(), collections.defaultdict(collections.Counter)
    for f, c in own.items():
        for k, v in shares(f, set()).items():
            per[k] += c * v
            source[k][f] += c * v
    return per, source


def short(f):
    f = f.replace('(anonymous namespace)::', '').replace('{lambda(int, int)#3}::operator()', 'lambda#3')
    f = re.sub(r'<qvel[35]::CSlice>|<qvcodec::Gen[35]AcTraits(, qvcodec::CoderSink)?>|'
               r'<qvel[35]::BlockInfo const(, (true|false))?>|<qvcodec::MotionTraits<qvel[35]::CSlice> >', '', f)
    f = re.sub(r'\(.*$', '', f.replace('(qvcodec::Pass8Arg*)::', '::'))
    return re.sub(r'^(int|void) ', '', f)


def perf_key(f):
    # perf names a function without its return type, arguments or clone suffix.
    f = re.sub(r' \[clone [^]]*\]', '', f.replace('(anonymous namespace)::', ''))
    f = re.sub(r'^(int|void|unsigned int|long|bool|short) ', '', f)
    return f if f.startswith('_') else re.sub(r'\(.*$', '', f)


def perf_stages(data, source, table):
    """Time shares of the slice thread (the thread with most samples)."""
    out = subprocess.run(['perf', 'report', '-i', data, '--no-children', '-s', 'pid', '--stdio'],
                         capture_output=True, text=True).stdout
    rows = [l.split() for l in out.splitlines() if l.strip() and not l.startswith('#')]
    tid = max((float(r[0].rstrip('%')), r[1].split(':')[0]) for r in rows)[1]
    out = subprocess.run(['perf', 'report', '-i', data, '--no-children', '--tid', tid, '-s', 'sym', '--stdio', '-g',
                          'none'], capture_output=True, text=True).stdout
    split = collections.defaultdict(collections.Counter)
    for st, fs in source.items():
        for f, c in fs.items():
            split[perf_key(f)][st] += c
    per, samples = collections.Counter(), []
    for l in out.splitlines():
        m = re.match(r'\s*([\d.]+)%\s+\[[.k]\]\s+(.*\S)\s*$', l)
        if not m:
            continue
        pct, sym = float(m.group(1)), m.group(2)
        samples.append((pct, sym))
        if sym.startswith('__memmove_avx_unaligned'):
            sym = '__memcpy_avx_unaligned_erms'  # one routine, two names
        d = split.get(perf_key(sym))
        if d and sum(d.values()) > 0:
            total = sum(d.values())
            for k, v in d.items():
                per[k] += pct * v / total
        else:
            per[stage_of(sym, table) or 'not in the codec (kernel, waits)'] += pct
    return per, samples


def load_saved(paths):
    """Saved cases (a comma-separated list) averaged stage by stage."""
    cases = [json.load(open(p)) for p in paths.split(',')]
    stages = collections.defaultdict(lambda: collections.defaultdict(float))
    for c in cases:
        for k, v in c['stages'].items():
            for f, x in v.items():
                stages[k][f] += x / len(cases)
    return {'gen': cases[0]['gen'], 'stages': stages}


def compare(first, second):
    a, b = load_saved(first), load_saved(second)
    timed = all(any('ms' in v for v in c['stages'].values()) for c in (a, b))
    print(f'{"stage":46s} {"ms " + a["gen"]:>7s} {"ms " + b["gen"]:>7s} {"Mi " + a["gen"]:>7s} {"Mi " + b["gen"]:>7s}'
          + (f' {"t/i " + b["gen"] + "/" + a["gen"]:>9s}' if timed else ''))
    names = sorted(set(a['stages']) | set(b['stages']),
                   key=lambda k: -(a['stages'].get(k, {}).get('ms', 0) + b['stages'].get(k, {}).get('ms', 0)))
    total = [0.0] * 4
    for k in names:
        sa, sb = a['stages'].get(k, {}), b['stages'].get(k, {})
        row = [sa.get('ms', 0), sb.get('ms', 0), sa.get('minstr', 0), sb.get('minstr', 0)]
        total = [x + y for x, y in zip(total, row)]
        print(f'{k:46s} {row[0]:7.3f} {row[1]:7.3f} {row[2]:7.2f} {row[3]:7.2f}' + ratio(row, timed))
    print(f'{"all":46s} {total[0]:7.3f} {total[1]:7.3f} {total[2]:7.2f} {total[3]:7.2f}' + ratio(total, timed))


def ratio(row, timed):
    # Time per instruction, the second case's over the first's.
    if not timed or min(row) <= 0:
        return ''
    return f' {(row[1] / row[3]) / (row[0] / row[2]):9.2f}'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--gen', choices=sorted(STAGES), default='3', help='the generation the dumps coded with')
    ap.add_argument('--top', type=int, default=12, help='functions listed by own cost')
    ap.add_argument('--perf', help='perf.data of the same case (perf record -e cpu-clock)')
    ap.add_argument('--slice-ms', type=float, help="the slice thread's CPU ms a picture, for the perf case")
    ap.add_argument('--save', help='write the stage figures to this file (JSON)')
    ap.add_argument('--compare', nargs=2, metavar=('FIRST', 'SECOND'), help='two saved cases side by side (each a comma-separated list, averaged)')
    ap.add_argument('dumps', nargs='*')
    a = ap.parse_args()
    if a.compare:
        return compare(*a.compare)
    if not a.dumps:
        ap.error('no callgrind dumps')
    table = STAGES[a.gen]
    own, edges, calls = load(a.dumps)
    slices = sum(c for (_, b), c in calls.items() if b.startswith(f'qvel{a.gen}::CodecEncodeSlice('))
    per, source = attribute(own, edges, table)
    total = sum(per.values())
    timed = perf_stages(a.perf, source, table) if a.perf else (collections.Counter(), [])
    ttotal = sum(p for p, _ in timed[1]) or 1
    if a.save:
        stages = {k: {'minstr': v / max(slices, 1) / 1e6} for k, v in per.items()}
        if a.perf and a.slice_ms:
            for k, v in timed[0].items():
                stages.setdefault(k, {})['ms'] = a.slice_ms * v / ttotal
            for v in stages.values():
                v.setdefault('ms', 0.0)
        with open(a.save, 'w') as f:
            json.dump({'gen': a.gen, 'slices': slices, 'stages': stages}, f, indent=1)
    print(f'{slices} slices, {total / max(slices, 1) / 1e6:.1f} M instructions a slice')
    print(f'{"stage":46s} {"Ir %":>6s} {"M/slice":>8s}' + (f' {"time %":>7s}' if a.perf else ''))
    for k, v in per.most_common():
        line = f'{k:46s} {100 * v / total:6.2f} {v / max(slices, 1) / 1e6:8.2f}'
        if a.perf:
            line += f' {100 * timed[0].get(k, 0) / ttotal:7.2f}'
            if a.slice_ms:
                line += f' {a.slice_ms * timed[0].get(k, 0) / ttotal:7.3f} ms'
        print(line)
    if a.perf:
        for k in timed[0]:
            if k not in per:
                print(f'{k:46s} {"":6s} {"":8s} {100 * timed[0][k] / ttotal:7.2f}')
    print('\nown cost, instructions:')
    for f, c in own.most_common(a.top):
        print(f'  {100 * c / total:5.1f}  {short(f)}')
    if a.perf:
        print('own cost, time:')
        for pct, sym in timed[1][:a.top]:
            print(f'  {100 * pct / ttotal:5.1f}  {short(sym)}')


if __name__ == '__main__':
    sys.exit(main())
