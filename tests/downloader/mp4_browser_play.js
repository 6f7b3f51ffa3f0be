// Plays media files in a <video> of headless Chromium (Debian's, driven by puppeteer-core)
// at 16 times real time and prints, per file, one JSON line: whether it played to its end,
// the duration the browser reports, the frames it decoded, and the media error if any.
//
// usage: node mp4_browser_play.js CHROMIUM USER_DATA_DIR PAGE_DIR FILE...
//   (the files lie in PAGE_DIR; a page is written there and opened from file://)
'use strict';
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [chromium, userDataDir, pageDir, ...files] = process.argv.slice(2);
const kPlayTimeoutMs = 120000;

async function play(page, file) {
  return page.evaluate(async (src, timeoutMs) => {
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    const result = await new Promise((resolve) => {
      const done = (how) => resolve({
        how,
        duration: video.duration,
        frames: video.getVideoPlaybackQuality().totalVideoFrames,
        error: video.error ? video.error.code : 0,
        width: video.videoWidth,
      });
      video.addEventListener('ended', () => done('ended'));
      video.addEventListener('error', () => done('error'));
      setTimeout(() => done('timeout'), timeoutMs);
      video.addEventListener('loadedmetadata', () => {
        video.playbackRate = 16;
        video.play().catch(() => done('play refused'));
      });
      video.src = src;
    });
    video.remove();
    return result;
  }, file, kPlayTimeoutMs);
}

(async () => {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--user-data-dir=' + userDataDir,
                '--autoplay-policy=no-user-gesture-required'];
  // The sandbox cannot start as root; everyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromium, headless: true, args});
  try {
    const pageFile = path.join(path.resolve(pageDir), 'play.html');
    fs.writeFileSync(pageFile, '<!doctype html><html><body></body></html>');
    const page = await browser.newPage();
    await page.goto('file://' + pageFile);
    for (const file of files) {
      const result = await play(page, file);
      process.stdout.write(JSON.stringify(Object.assign({file}, result)) + '\n');
    }
  } finally {
    await browser.close();
  }
})().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + '\n');
  process.exit(1);
});
