import { describe, expect, it } from 'vitest';
import {
  extensionOf,
  formatSize,
  isImageName,
  limitOfRefusal,
  sharesFile,
  storedFilesOf,
  storedPath,
  uploadLimitsOf,
  uploadReplyOf,
} from './files';

describe('which route a file goes to', () => {
  it.each([
    ['cow.png', '.png', true],
    ['COW.JPG', '.JPG', true],
    ['logo.svg', '.svg', true],
    ['scan.bmp', '.bmp', true],
    ['plan.pdf', '.pdf', false],
    ['photo.png.exe', '.exe', false],
    ['README', '', false],
    ['a.dir/file', '', false],
    ['.png', '.png', true],
  ])('%s', (name, ext, image) => {
    expect(extensionOf(name)).toBe(ext);
    expect(isImageName(name)).toBe(image);
  });
});

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [363, '363 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5 MB'],
    [10 * 1024 * 1024 + 1, '10 MB'],
    [3 * 1024 ** 4, '3072 GB'],
  ])('%d bytes', (bytes, shown) => {
    expect(formatSize(bytes)).toBe(shown);
  });
});

describe('the service limits', () => {
  it('reads the file limits from the body limits of the API document', () => {
    const doc = {
      paths: {
        '/authdata/uploaderimage': { post: { 'x-body-limit': 6291456 } },
        '/authdata/upload/{id}/{name}': { post: { 'x-body-limit': 11534336 } },
      },
    };
    expect(uploadLimitsOf(doc)).toEqual({ image: 5 * 1024 * 1024, document: 10 * 1024 * 1024 });
  });

  it.each([null, 'not json', {}, { paths: { '/authdata/uploaderimage': { post: {} } } }])('knows none from %j', (doc) => {
    expect(uploadLimitsOf(doc)).toEqual({ image: null, document: null });
  });

  it.each([
    ['上传文件太大, 最大文件大小限制为（byte）: 5242880', 5242880],
    ['上传文件太大, 最大限制为(byte): 10485760', 10485760],
    ['不支持的文件类型： .mp3', null],
    ['请求体 9000000 字节，超过上限 6291456 字节', null],
  ])('%s', (message, limit) => {
    expect(limitOfRefusal(message)).toBe(limit);
  });
});

describe('uploadReplyOf', () => {
  it.each([
    [
      'recorded',
      { execresult: { LastInsertId: 1, RowsAffected: 1 }, filename: 'ab.png', hash: 'ab', origin: 'cow.png', size: 363 },
      { stored: 'ab.png', origin: 'cow.png', size: 363, recorded: true },
    ],
    [
      'stored, not recorded',
      { execresult: null, filename: 'ab.txt', hash: 'ab', origin: 'a.txt', size: 6 },
      { stored: 'ab.txt', origin: 'a.txt', size: 6, recorded: false },
    ],
    ['no stored name', { msg: 'ok' }, null],
    ['not an object', 'upload successful', null],
  ])('%s', (_name, data, reply) => {
    expect(uploadReplyOf(data)).toEqual(reply);
  });
});

describe('stored files', () => {
  const images = storedFilesOf(
    [
      { id: 3, picname: 'b.png', newpicname: 'ab.png', picpath: 'eqpic', username: 'admin', createtime: '2026-12-18T04:35:18Z' },
      { id: 2, picname: 'a.png', newpicname: 'ab.png', picpath: 'eqpic', username: 'admin', createtime: '2026-12-18T04:30:00Z' },
      { id: 1, picname: null, newpicname: 'cd.gif', picpath: '', username: null, createtime: null },
    ],
    'image',
  );

  it('reads the rows of the image and the document list', () => {
    expect(images[0]).toEqual({ id: '3', name: 'b.png', folder: 'eqpic', stored: 'ab.png', size: null, by: 'admin', at: '2026-12-18 04:35:18' });
    expect(images[2]).toMatchObject({ name: 'cd.gif', folder: '', by: '', at: '' });
    const [doc] = storedFilesOf([{ id: 7, docname: 'plan.pdf', newdocname: 'ef.pdf', docpath: 'docs', filesize: 6 }], 'document');
    expect(doc).toMatchObject({ id: '7', name: 'plan.pdf', folder: 'docs', stored: 'ef.pdf', size: 6 });
  });

  it('names the file below the save directory', () => {
    expect(images.map(storedPath)).toEqual(['eqpic/ab.png', 'eqpic/ab.png', 'cd.gif']);
  });

  it('keeps a file another record still names', () => {
    expect(images.map((f) => sharesFile(images, f))).toEqual([true, true, false]);
    const other = { ...images[1], folder: 'herd' };
    expect(sharesFile([images[0], other], images[0])).toBe(false);
  });
});
