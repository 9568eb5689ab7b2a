import { expect, test } from '@playwright/test';
import { admin, expectAccessible, login, sql } from './support';

// The database's today, as the service judges overdue against it.
function today(): { day: string; month: string; previous: string } {
  const [day, previous] = sql("SELECT DATE_FORMAT(CURDATE(), '%Y-%m-%d'), DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, '%Y-%m')")
    .trim()
    .split('\t');
  return { day, month: day.slice(0, 7), previous };
}

test('the month shows each state as a mark with its text, and the month switch keeps the month in the address', async ({ page }) => {
  const { day, month, previous } = today();
  const dayNo = Number(day.slice(8));
  // Open today, done on another day of this month, overdue last month:
  // every date of last month has passed, whatever today is.
  const doneDay = dayNo === 1 ? 2 : 1;
  sql(`REPLACE INTO equipment (id, pastureid, eqName, eqCode, enable) VALUES (9101, '1000', 'E2E 保养机', 'E2E-1', 1);
    REPLACE INTO seviceplan (id, eqId, month, upkeepName) VALUES
      (9101, 9101, '${month}', '换滤芯'), (9102, 9101, '${month}', '紧固#螺栓'), (9103, 9101, '${previous}', '校秤');
    REPLACE INTO bigupkeep (id, seviceplanId, plantime, flowCompeleted, pushbackId) VALUES
      (9101, 9101, '${day}', '0', 0), (9102, 9102, '${month}-0${doneDay}', '2', 0), (9103, 9103, '${previous}-01', '1', 0)`);

  await login(page, admin, '#/upkeep');
  const machine = page.getByTestId('machine-9101');
  const mark = (d: number) => machine.locator(`[data-test=mark][data-day="${d}"]`);
  await expect(machine).toContainText('E2E 保养机');
  await expect(mark(dayNo)).toHaveAttribute('data-state', 'open');
  await expect(mark(dayNo)).toHaveText('○');
  await expect(mark(doneDay)).toHaveAttribute('data-state', 'done');
  await expect(mark(doneDay)).toHaveAccessibleName(`紧固#螺栓：${month}-0${doneDay}，已完成`);

  // The text shows on keyboard focus, without a pointer.
  const tip = machine.locator('td').nth(dayNo - 1).getByTestId('mark-tip');
  await expect(tip).toBeHidden();
  await mark(dayNo).focus();
  await expect(tip).toBeVisible();
  await expect(tip).toHaveText(`换滤芯：${day}，待保养`);

  await page.getByTestId('month-previous').click();
  await expect(page).toHaveURL(new RegExp(`#/upkeep\\?month=${previous}$`));
  await expect(mark(1)).toHaveAttribute('data-state', 'overdue');
  await expect(mark(1)).toHaveText('!');
  await page.reload();
  await expect(page.getByTestId('month')).toHaveAttribute('data-month', previous);
  await expect(mark(1)).toHaveAccessibleName(`校秤：${previous}-01，逾期`);
  await page.getByTestId('month-next').click();
  await expect(page.getByTestId('month')).toHaveAttribute('data-month', month);
  await expect(mark(dayNo)).toHaveAttribute('data-state', 'open');
});

test('a daily record is written through the form and read back', async ({ page }) => {
  // A day of its own, far from today's plans that other tests and the
  // scheduled push read.
  const day = '2020-02-29';
  sql(`REPLACE INTO downloadedplan (id, pid, pastureid, mydate, projname, iscompleted, SORT, Times, tempid, templetName, tmrtname)
      VALUES (9201, 9201, '1000', '${day}', 'E2E车次', 0, 99, 1, 1, '泌乳配方', 'TMR-E2E');
    REPLACE INTO downloadplandtl1 (id, PID, pastureid, type, fid, Fname, SORT, feedallowratio, LWEIGHT, ActualWeightMinus, intime)
      VALUES (9201, 9201, '1000', 0, 1, '玉米青贮', 1, 3, 1000, NULL, NULL);
    REPLACE INTO downloadplandtl2 (id, PID, pastureid, type, fbarid, fname, SORT, LWEIGHT, ActualWeightMinus, intime, date)
      VALUES (9201, 9201, '1000', 0, 1, '泌乳一圈', 1, 900, NULL, NULL, '${day}')`);

  await login(page, admin, `#/upkeep?day=${day}`);
  await expect(page.getByTestId('records-day')).toHaveValue(day);
  const trip = page.getByTestId('records').locator('tbody tr', { hasText: 'E2E车次' });
  await expect(trip).toHaveCount(2);
  await expect(trip.first()).toContainText('进行中');

  await page.getByTestId('record-plan').selectOption('9201');
  await expect(page.getByTestId('record-feed')).toHaveValue('玉米青贮');
  await expect(page.getByTestId('record-pen')).toHaveValue('泌乳一圈');
  await page.getByTestId('record-loaded').fill('1012.5');
  await page.getByTestId('record-delivered').fill('898');
  await page.getByTestId('record-save').click();
  await expect(page.getByTestId('record-answer')).toHaveText('服务答复：ok');

  await expect(trip.filter({ hasText: '玉米青贮' })).toContainText('1012.50');
  await expect(trip.filter({ hasText: '泌乳一圈' })).toContainText('898.00');
  await expect(trip.first()).toContainText('已完成');
  expect(sql('SELECT d1.ActualWeightMinus, d2.ActualWeightMinus, p.iscompleted FROM downloadplandtl1 d1 JOIN downloadplandtl2 d2 ON d2.id = 9201 JOIN downloadedplan p ON p.id = 9201 WHERE d1.id = 9201').trim()).toBe(
    '1012.50\t898.00\t1',
  );
  await expectAccessible(page);
});
