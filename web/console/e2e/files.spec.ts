import { crc32, deflateSync } from 'node:zlib';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { expectAccessible, login } from './support';

// The Files screen against the service: uploads with their answers, the
// gallery's thumbnails and originals, downloads and removals. Tests run side
// by side on one database, so every file has a name and a content of its own.

// Uploads, thumbnails and axe's runs take seconds each on a busy machine.
test.slow();

/** A PNG of one colour; the random colour keeps its content, and so its stored file, its own. */
function png(width: number, height: number): Buffer {
  const rgb = [0, 0, 0].map(() => Math.floor(Math.random() * 256));
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
  const row = Buffer.from([0, ...Array.from({ length: width }, () => rgb).flat()]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const unique = (name: string) => `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}-${name}`;

async function openFiles(page: Page): Promise<void> {
  await login(page, undefined, '#/files');
  await expect(page.getByTestId('drop-zone')).toBeVisible();
}

async function choose(page: Page, files: Array<{ name: string; mimeType: string; buffer: Buffer }>): Promise<void> {
  await page.getByTestId('file-input').setInputFiles(files);
}

const tile = (page: Page, name: string): Locator => page.getByTestId('gallery').locator('li').filter({ hasText: name });
const docRow = (page: Page, name: string): Locator => page.getByTestId('documents').locator('tbody tr').filter({ hasText: name });

/** The natural width of an image once it has loaded. */
async function loadedWidth(img: Locator): Promise<number> {
  await expect(img).toBeVisible();
  await expect.poll(() => img.evaluate((i: HTMLImageElement) => i.naturalWidth)).toBeGreaterThan(0);
  return img.evaluate((i: HTMLImageElement) => i.naturalWidth);
}

/** The content of a listed document as its download link saves it under its own name. */
async function downloaded(page: Page, name: string): Promise<string> {
  const downloading = page.waitForEvent('download', { timeout: 15_000 });
  await docRow(page, name).getByTestId('download').click();
  const download = await downloading;
  expect(download.suggestedFilename()).toBe(name);
  const chunks: Buffer[] = [];
  for await (const c of await download.createReadStream()) chunks.push(c as Buffer);
  return Buffer.concat(chunks).toString();
}

test('a chosen image and a dropped document upload with progress; the thumbnail, the original and the download show them', async ({ page }) => {
  await openFiles(page);
  const image = unique('cow.png');
  const doc = unique('plan.txt');
  await choose(page, [{ name: image, mimeType: 'image/png', buffer: png(300, 100) }]);
  const dropped = await page.evaluateHandle((name) => {
    const d = new DataTransfer();
    d.items.add(new File(['feeding plan'], name, { type: 'text/plain' }));
    return d;
  }, doc);
  await page.getByTestId('drop-zone').dispatchEvent('drop', { dataTransfer: dropped });

  for (const name of [image, doc]) {
    const item = page.getByTestId('upload-item').filter({ hasText: name });
    const progress = item.getByRole('progressbar');
    await expect(progress).toHaveAccessibleName(new RegExp(name));
    await expect(progress).toHaveJSProperty('value', 1);
    await expect(item.getByTestId('upload-error')).toHaveCount(0);
  }

  // The thumbnail is the service's smaller copy, the original the image as sent.
  const thumbnail = tile(page, image).locator('img');
  await expect(thumbnail).toHaveAttribute('alt', image);
  expect(await loadedWidth(thumbnail)).toBeLessThan(300);
  await tile(page, image).getByTestId('open-original').click();
  const original = page.getByTestId('original');
  await expect(original).toBeVisible();
  expect(await loadedWidth(original.getByRole('img', { name: image }))).toBe(300);
  await page.keyboard.press('Escape');
  await expect(original).toHaveCount(0);

  expect(await downloaded(page, doc)).toBe('feeding plan');
});

// The image limit as the service's API document states it (its body limit holds 1 MiB for the form).
async function imageLimit(page: Page): Promise<number> {
  const doc = await (await page.request.get('/swagger/doc.json')).json();
  return doc.paths['/authdata/uploaderimage'].post['x-body-limit'] - (1 << 20);
}

const refusals = [
  { what: 'too large', name: 'huge.png', mimeType: 'image/png', bytes: (limit: number) => limit + 1, says: (limit: number) => String(limit) },
  { what: 'of a wrong type', name: 'tool.exe', mimeType: 'application/octet-stream', bytes: () => 64, says: () => '.exe' },
];

for (const r of refusals) {
  test(`a file ${r.what} is refused in the service's words and not listed`, async ({ page }) => {
    await openFiles(page);
    const limit = await imageLimit(page);
    const name = unique(r.name);
    await choose(page, [{ name, mimeType: r.mimeType, buffer: Buffer.alloc(r.bytes(limit), 1) }]);
    const item = page.getByTestId('upload-item').filter({ hasText: name });
    await expect(item.getByTestId('upload-error')).toContainText(r.says(limit));
    await expect(tile(page, name)).toHaveCount(0);
    await expect(page.getByTestId('documents').getByText(name)).toHaveCount(0);
  });
}

// Equal contents are stored once: removing one of two records must leave the file to the other.
const twins = [
  {
    kind: 'an image',
    file: (name: string, buffer: Buffer) => ({ name: `${name}.png`, mimeType: 'image/png', buffer }),
    content: () => png(40, 40),
    entry: tile,
    stillServed: async (page: Page, name: string) => {
      await tile(page, name).getByTestId('open-original').click();
      expect(await loadedWidth(page.getByTestId('original').getByRole('img', { name }))).toBe(40);
      await page.keyboard.press('Escape');
    },
  },
  {
    kind: 'a document',
    file: (name: string, buffer: Buffer) => ({ name: `${name}.txt`, mimeType: 'text/plain', buffer }),
    content: () => Buffer.from(unique('minutes')),
    entry: docRow,
    stillServed: async (page: Page, name: string, content: Buffer) => {
      expect(await downloaded(page, name)).toBe(content.toString());
    },
  },
];

for (const k of twins) {
  test(`removing ${k.kind} asks first, and leaves a stored file another record names`, async ({ page }) => {
    await openFiles(page);
    const content = k.content();
    const [first, second] = [k.file(unique('twin-a'), content), k.file(unique('twin-b'), content)];
    await choose(page, [first, second]);
    await expect(k.entry(page, first.name)).toBeVisible();
    await expect(k.entry(page, second.name)).toBeVisible();

    // Declining keeps it.
    await k.entry(page, first.name).getByTestId('remove').click();
    await expect(page.getByTestId('confirm')).toContainText(first.name);
    await page.getByTestId('confirm-cancel').click();
    await expect(k.entry(page, first.name)).toBeVisible();

    await k.entry(page, first.name).getByTestId('remove').click();
    await page.getByTestId('confirm-ok').click();
    await expect(k.entry(page, first.name)).toHaveCount(0);

    // Read afresh: the twin is still served; then it goes too, with its file.
    await page.reload();
    await k.stillServed(page, second.name, content);
    await k.entry(page, second.name).getByTestId('remove').click();
    await page.getByTestId('confirm-ok').click();
    await expect(k.entry(page, second.name)).toHaveCount(0);
  });
}

test('the screen is accessible and fits 390 px, with files, a refusal and an open original', async ({ page }) => {
  await openFiles(page);
  await page.setViewportSize({ width: 390, height: 800 });
  const image = unique('narrow.png');
  await choose(page, [
    { name: image, mimeType: 'image/png', buffer: png(60, 30) },
    { name: unique('note.txt'), mimeType: 'text/plain', buffer: Buffer.from('a note') },
    { name: unique('bad.exe'), mimeType: 'application/octet-stream', buffer: Buffer.from('x') },
  ]);
  await expect(page.getByTestId('upload-error')).toHaveCount(1);
  await loadedWidth(tile(page, image).locator('img'));
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  await expectAccessible(page);

  await tile(page, image).getByTestId('open-original').click();
  await loadedWidth(page.getByTestId('original').getByRole('img', { name: image }));
  await expectAccessible(page);
});
