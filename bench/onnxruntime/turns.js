// Runs ONNX Runtime (one thread, all graph optimisations) and the XNNPACK
// mask program (bench_mask_runs, a child of this process) in turns, a block
// of runs each, on the same input, and prints one ratio line a round: the
// median of the XNNPACK runs against the median of ONNX Runtime's. Whoever
// goes first alternates from block to block, and both sides inherit this
// process's CPU affinity (bench/onnxruntime/compare pins it to one core), so
// that both see the same load, frequency and caches. For comparison only: the
// product never uses ONNX Runtime.
//   node turns.js MODULE_DIR MODEL.onnx MASK_RUNS ROUNDS RUNS
const path = require("path");
const fs = require("fs");
const os = require("os");
const { spawn } = require("child_process");

const block = 10;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The XNNPACK side: one line asked, one line answered.
function startMaskRuns(program, inputFile) {
  const child = spawn(program, [inputFile], { stdio: ["pipe", "pipe", "inherit"] });
  let buffered = "";
  const waiting = [];
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      const next = waiting.shift();
      if (next) next.resolve(line);
    }
  });
  const failed = (why) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`${program} ${why}`));
  };
  child.on("error", (e) => failed(`could not start: ${e.message}`));
  child.on("exit", (code) => failed(`ended (${code})`));
  const nextLine = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  return {
    ready: nextLine(),
    async run(runs) {
      const answer = nextLine();
      child.stdin.write(`${runs}\n`);
      return (await answer).split(" ").map(Number);
    },
    close() {
      child.stdin.end();
    },
  };
}

async function main() {
  const [moduleDir, modelPath, program, roundsText, runsText] = process.argv.slice(2);
  const rounds = Number(roundsText || 5);
  const runs = Number(runsText || 300);
  const ort = require(path.join(moduleDir, "onnxruntime-node"));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-mask-turns-"));
  const inputFile = path.join(folder, "input.f32");
  const xnnpack = startMaskRuns(program, inputFile);
  try {
    if ((await xnnpack.ready) !== "ready") throw new Error(`${program} did not start`);
    const bytes = fs.readFileSync(inputFile);
    const values = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    const session = await ort.InferenceSession.create(fs.readFileSync(modelPath), {
      intraOpNumThreads: 1,
      interOpNumThreads: 1,
      executionMode: "sequential",
      graphOptimizationLevel: "all",
    });
    const feeds = { [session.inputNames[0]]: new ort.Tensor("float32", values, [1, 144, 256, 3]) };
    const onnxruntime = async (n) => {
      const times = [];
      for (let i = 0; i < n; ++i) {
        const start = process.hrtime.bigint();
        await session.run(feeds);
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
      }
      return times;
    };
    await onnxruntime(5);
    for (let round = 0; round < rounds; ++round) {
      const ours = [], theirs = [];
      for (let b = 0; b * block < runs; ++b) {
        const n = Math.min(block, runs - b * block);
        if ((round + b) % 2 === 0) {
          ours.push(...(await xnnpack.run(n)));
          theirs.push(...(await onnxruntime(n)));
        } else {
          theirs.push(...(await onnxruntime(n)));
          ours.push(...(await xnnpack.run(n)));
        }
      }
      const x = median(ours), o = median(theirs);
      console.log(
        `ratio one mask on one thread on XNNPACK: ${x.toFixed(3)} ms against ONNX Runtime ${ort.env.versions.common} ${o.toFixed(3)} ms = ${(x / o).toFixed(2)}x`,
      );
    }
  } finally {
    xnnpack.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
