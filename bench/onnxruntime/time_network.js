// Median time of one run of an ONNX network on ONNX Runtime (one thread, all
// graph optimisations) with the segmentation input. For comparison only: the
// product never uses ONNX Runtime.
//   node time_network.js MODULE_DIR MODEL.onnx [RUNS]
const path = require("path");
const fs = require("fs");

async function main() {
  const [moduleDir, modelPath, runsText] = process.argv.slice(2);
  const ort = require(path.join(moduleDir, "onnxruntime-node"));
  const runs = Number(runsText || 300);
  const session = await ort.InferenceSession.create(fs.readFileSync(modelPath), {
    intraOpNumThreads: 1,
    interOpNumThreads: 1,
    executionMode: "sequential",
    graphOptimizationLevel: "all",
  });
  const values = new Float32Array(144 * 256 * 3);
  let seed = 6;
  for (let i = 0; i < values.length; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    values[i] = (seed >>> 24) / 255;
  }
  const feeds = { [session.inputNames[0]]: new ort.Tensor("float32", values, [1, 144, 256, 3]) };
  for (let i = 0; i < 5; ++i) await session.run(feeds);
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    await session.run(feeds);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  console.log(times[Math.floor(times.length / 2)].toFixed(3));
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
