-- rationd demo data for a fresh install.
--
-- Demo login: user name "admin", password "admin123" (web/password login).
-- Change the password after the first login (statement updatePassword).
--
-- Demo pasture id 1000, with one mixer terminal (IMEI 860000000000001) and
-- one driver (code D001).
--
-- Load after schema.sql. Safe to load repeatedly: existing rows (same id,
-- user name, IMEI, driver code or statement name) are left untouched, so a
-- site's own changes survive a reload. The no-op ON DUPLICATE KEY UPDATE
-- form is used instead of INSERT IGNORE so that any other problem with a row
-- still fails loudly.

SET NAMES utf8mb4;

INSERT INTO `role` (`id`, `name`, `enable`, `sort`, `remark`)
VALUES (1, '管理员', 1, 0, 'demo administrator role')
ON DUPLICATE KEY UPDATE `id` = `id`;

-- password = md5('admin123')
INSERT INTO `user` (`id`, `pastureid`, `username`, `password`, `empname`, `roleid`, `enable`, `remark`)
VALUES (1, 1000, 'admin', '0192023a7bbd73250516f069df18b500', '管理员', 1, 1, 'demo administrator')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `tmr` (`id`, `pastureid`, `imei`, `tname`, `enable`, `remark`)
VALUES (1, 1000, '860000000000001', 'TMR1', 1, 'demo mixer terminal')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `driver` (`id`, `pastureid`, `drivercode`, `drivername`, `enable`, `remark`)
VALUES (1, 1000, 'D001', '演示司机', 1, 'demo driver')
ON DUPLICATE KEY UPDATE `id` = `id`;

-- Named statements for the generic data API.
--
-- Conventions: positional ? placeholders, params lists the request
-- parameter names in placeholder order (jwt_username = the logged-in user,
-- snowid = a fresh id), no ";" and no "|" in a statement, and SELECTs end
-- without LIMIT because paging appends it. Lists are scoped to the caller's
-- own pasture. Text filters use LOCATE so that an empty keyword matches
-- every row.
INSERT INTO `apisql` (`sqlname`, `sqlstr`, `params`, `enable`, `remark`) VALUES
('getUserList',
 'SELECT u.id, u.pastureid, u.username, u.empname, u.phone, u.email, u.roleid, r.name AS rolename, u.enable, u.remark, u.createtime FROM `user` u LEFT JOIN `role` r ON r.id = u.roleid WHERE u.pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND (LOCATE(?, u.username) > 0 OR LOCATE(?, u.empname) > 0) ORDER BY u.createtime DESC, u.id DESC',
 'jwt_username,keyword,keyword', 1,
 'users of the caller''s pasture, without passwords, filtered by keyword on user name or person name (empty keyword = all)'),

('getRoleList',
 'SELECT id, name, enable, sort, remark, createtime FROM `role` ORDER BY sort, id',
 NULL, 1,
 'all roles'),

('getTmrList',
 'SELECT t.id, t.pastureid, t.imei, t.tname, t.enable, t.remark, t.createtime FROM `tmr` t WHERE t.pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) ORDER BY t.tname, t.id',
 'jwt_username', 1,
 'mixer terminals of the caller''s pasture'),

('getDriverList',
 'SELECT d.id, d.pastureid, d.drivercode, d.drivername, d.phone, d.enable, d.remark, d.createtime FROM `driver` d WHERE d.pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND (LOCATE(?, d.drivercode) > 0 OR LOCATE(?, d.drivername) > 0) ORDER BY d.drivercode, d.id',
 'jwt_username,keyword,keyword', 1,
 'drivers of the caller''s pasture, filtered by keyword on code or name (empty keyword = all)'),

('getEmpRecordList',
 'SELECT e.id, e.pastureid, e.imei, t.tname, e.empid, e.empcode, e.empname, e.TYPE AS type, e.recordtime FROM `emprecord` e LEFT JOIN `tmr` t ON t.imei = e.imei WHERE e.pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND (CHAR_LENGTH(?) = 0 OR e.recordtime >= ?) AND (CHAR_LENGTH(?) = 0 OR e.recordtime < DATE_ADD(?, INTERVAL 1 DAY)) ORDER BY e.recordtime DESC, e.id DESC',
 'jwt_username,startdate,startdate,enddate,enddate', 1,
 'terminal logins of the caller''s pasture between startdate and enddate inclusive (yyyy-mm-dd, empty = open)'),

('getErrMsgList',
 'SELECT id, err, msg, createtime FROM `err_msg` WHERE LOCATE(?, err) > 0 OR LOCATE(?, msg) > 0 ORDER BY id DESC',
 'keyword,keyword', 1,
 'database error texts and their user messages, filtered by keyword (empty keyword = all)'),

('updateErrMsg',
 'UPDATE `err_msg` SET msg = ? WHERE id = ?',
 'msg,id', 1,
 'set the user message shown for a database error text'),

('insertRole',
 'INSERT INTO `role` (id, name, enable, remark) VALUES (?, ?, 1, ?)',
 'snowid,name,remark', 1,
 'add a role'),

('insertUser',
 'INSERT INTO `user` (id, pastureid, username, password, empname, phone, roleid, enable) SELECT ?, c.pastureid, ?, MD5(?), ?, ?, NULLIF(?, ''''), 1 FROM `user` c WHERE c.username = ? AND CHAR_LENGTH(?) > 0',
 'snowid,username,password,empname,phone,roleid,jwt_username,password', 1,
 'add a user to the caller''s pasture; the password is stored as its MD5 digest and must not be empty; roleid may be empty'),

('insertdoc',
 'INSERT INTO `eq_doc` (dictid, docname, newdocname, docpath, filesize, username) VALUES (?, ?, ?, ?, ?, ?)',
 'dictid,docname,newdocname,docpath,filesize,username', 1,
 'record an uploaded document (header optname of POST /authdata/upload/:id/:name)'),

('getDocList',
 'SELECT id, dictid, docname, newdocname, docpath, filesize, username, createtime FROM `eq_doc` WHERE CHAR_LENGTH(?) = 0 OR dictid = ? ORDER BY id DESC',
 'dictid,dictid', 1,
 'uploaded documents, of one dictid or all (empty dictid)'),

('eqpic',
 'INSERT INTO `eq_pic` (picname, newpicname, picpath, username) VALUES (?, ?, ?, ?)',
 'picname,newpicname,picpath,username', 1,
 'record an uploaded image (header optname of POST /authdata/uploaderimage names both this statement and the folder eqpic)'),

('insertcustompic',
 'INSERT INTO `eq_pic` (picname, newpicname, picpath, username, pastureid, projuctid, pfid, optid, catchtime, picclass) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
 'picname,newpicname,picpath,username,pastureid,projuctid,pfid,optid,catchtime,picclass', 1,
 'record an image a mixer terminal sent (POST /authdata/uploaderTmrImage)'),

('getPicList',
 'SELECT id, picname, newpicname, picpath, username, pastureid, projuctid, pfid, optid, catchtime, picclass, createtime FROM `eq_pic` WHERE CHAR_LENGTH(?) = 0 OR picpath = ? ORDER BY id DESC',
 'picpath,picpath', 1,
 'uploaded images, of one folder or all (empty picpath)'),

('getChartList',
 'SELECT id, pastureid, cname, statue, emp, opratetime, content, sourceid FROM `chart` WHERE pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) ORDER BY opratetime DESC, id DESC',
 'jwt_username', 1,
 'charts of the caller''s pasture'),

('insertDashboard',
 'INSERT INTO `dashboard` (id, pastureid, dname) SELECT ?, c.pastureid, ? FROM `user` c WHERE c.username = ?',
 'snowid,dname,jwt_username', 1,
 'a new dashboard in the caller''s pasture'),

('addDashboardChart',
 'INSERT IGNORE INTO `dashboard_chart` (dashboardid, chartid) VALUES (?, ?)',
 'dashboardid,chartid', 1,
 'show a chart on a dashboard'),

('removeDashboardChart',
 'DELETE FROM `dashboard_chart` WHERE dashboardid = ? AND chartid = ?',
 'dashboardid,chartid', 1,
 'take a chart off a dashboard'),

('getDashboards',
 'SELECT d.id AS dashboard_id, d.dname, d.content, (SELECT GROUP_CONCAT(dc.chartid ORDER BY dc.chartid) FROM `dashboard_chart` dc WHERE dc.dashboardid = d.id) AS chartids FROM `dashboard` d WHERE d.pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) ORDER BY d.id',
 'jwt_username', 1,
 'dashboards of the caller''s pasture with their charts (POST /authdata/Dashboards)'),

('updatePassword',
 'UPDATE `user` SET password = MD5(?) WHERE username = ? AND password = MD5(?) AND CHAR_LENGTH(?) > 0',
 'newpassword,jwt_username,oldpassword,newpassword', 1,
 'change the caller''s own password (oldpassword must match, newpassword must not be empty)')
ON DUPLICATE KEY UPDATE `sqlname` = `sqlname`;

-- A data source for the chart builder (POST /authdata/exesql), a chart on
-- it and a dashboard that shows the chart.
CREATE TABLE IF NOT EXISTS `demo_feeding` (
  `id`        INT           NOT NULL,
  `pastureid` VARCHAR(64)   NOT NULL,
  `penname`   VARCHAR(40)   NOT NULL,
  `feedname`  VARCHAR(40)   NOT NULL,
  `weight`    DECIMAL(10,2) NOT NULL,
  `feeddate`  DATE          NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci
  COMMENT='demo: feed delivered to each pen per day';

INSERT INTO `demo_feeding` (`id`, `pastureid`, `penname`, `feedname`, `weight`, `feeddate`) VALUES
(1, '1000', '泌乳一圈', '玉米青贮', 2150.50, '2026-12-01'), (2, '1000', '泌乳一圈', '苜蓿干草', 420.00, '2026-12-01'),
(3, '1000', '泌乳二圈', '玉米青贮', 1980.25, '2026-12-01'), (4, '1000', '泌乳二圈', '苜蓿干草', 385.50, '2026-12-01'),
(5, '1000', '干奶圈', '燕麦草', 610.00, '2026-12-01'),
(6, '1000', '泌乳一圈', '玉米青贮', 2203.75, '2026-12-02'), (7, '1000', '泌乳一圈', '苜蓿干草', 431.20, '2026-12-02'),
(8, '1000', '泌乳二圈', '玉米青贮', 2010.00, '2026-12-02'), (9, '1000', '泌乳二圈', '苜蓿干草', 390.80, '2026-12-02'),
(10, '1000', '干奶圈', '燕麦草', 598.40, '2026-12-02')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `chart` (`id`, `pastureid`, `cname`, `statue`, `emp`, `opratetime`, `content`, `sourceid`) VALUES
(1, '1000', '各圈舍投料量', 0, 'admin', '2026-12-02 18:00:00',
 '{"dataSrc":"demo_feeding","filters":[],"limit":100,"orderByStrs":["penname"],"selectedCalcul":[{"Column":"weight","calculFunc":"sum"}],"selectedDimension":[{"Column":"penname"}]}',
 'demo_feeding')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `dashboard` (`id`, `pastureid`, `dname`, `content`) VALUES (1, '1000', '投料概览', NULL)
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `dashboard_chart` (`dashboardid`, `chartid`) VALUES (1, 1)
ON DUPLICATE KEY UPDATE `chartid` = `chartid`;
