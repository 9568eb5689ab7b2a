-- rationd demo data for a fresh install.
--
-- Demo login: user name "admin", password "admin123" (web/password login).
-- Change the password after the first login (statement updatePassword).
--
-- Demo pasture id 1000, with one mixer terminal (IMEI 860000000000001) and
-- one driver (code D001). demo-roles.sql adds, for roles mode, a feeding
-- operator's role and login, the terminal's role and the statements each
-- role is given.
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

('deletePicRecord',
 'DELETE FROM `eq_pic` WHERE id = ?',
 'id', 1,
 'remove an image record (POST /authdata/removeimage runs it and removes the file it names)'),

('deleteDocRecord',
 'DELETE FROM `eq_doc` WHERE id = ?',
 'id', 1,
 'remove a document record only, for a stored file another record still uses (POST /authdata/removefile/:id removes file and record)'),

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

('getAccuracyByPen',
 'SELECT penname AS `名称`, DATE_FORMAT(loaddate, ''%Y-%m-%d'') AS `日期`, ROUND(SUM(actualweight) / SUM(plannedweight) * 100, 2) AS `准确率` FROM `demo_loading` WHERE pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND (CHAR_LENGTH(?) = 0 OR loaddate >= ?) AND (CHAR_LENGTH(?) = 0 OR loaddate <= ?) GROUP BY penname, loaddate ORDER BY penname, loaddate',
 'jwt_username,startTime,startTime,stopTime,stopTime', 1,
 'report getAccuracy: loading accuracy (%) per pen and day, between startTime and stopTime (yyyy-mm-dd, empty = open)'),

('getFeedEffCostByPen',
 'SELECT penname AS `名称`, DATE_FORMAT(loaddate, ''%Y-%m-%d'') AS `日期`, ROUND(SUM(actualweight * price), 2) AS `准确率` FROM `demo_loading` WHERE pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND (CHAR_LENGTH(?) = 0 OR loaddate >= ?) AND (CHAR_LENGTH(?) = 0 OR loaddate <= ?) GROUP BY penname, loaddate ORDER BY penname, loaddate',
 'jwt_username,startTime,startTime,stopTime,stopTime', 1,
 'report getAccuracy (its value column named 准确率): cost of the feed loaded per pen and day, between startTime and stopTime (yyyy-mm-dd, empty = open)'),

('getFeedEffHL',
 'SELECT DATE_FORMAT(loaddate, ''%Y-%m-%d'') AS `日期`, SUM(plannedweight) AS field1, SUM(actualweight) AS field2, COUNT(DISTINCT projname) AS field3, ROUND(SUM(actualweight) / SUM(plannedweight) * 100, 2) AS field4 FROM `demo_loading` WHERE pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND (CHAR_LENGTH(?) = 0 OR loaddate >= ?) AND (CHAR_LENGTH(?) = 0 OR loaddate <= ?) GROUP BY loaddate ORDER BY loaddate',
 'jwt_username,startTime,startTime,stopTime,stopTime', 1,
 'report getAccuracyV2: planned and loaded weight, trips and accuracy per day, between startTime and stopTime (yyyy-mm-dd, empty = open)'),

('getJT1AccuByPasture',
 'SELECT pastureid AS `牧场`, SUM(plannedweight) AS field1, SUM(actualweight) AS field2, COUNT(DISTINCT projname) AS field3, ROUND(SUM(actualweight) / SUM(plannedweight) * 100, 2) AS field4 FROM `demo_loading` WHERE (CHAR_LENGTH(?) = 0 OR loaddate >= ?) AND (CHAR_LENGTH(?) = 0 OR loaddate <= ?) GROUP BY pastureid ORDER BY pastureid',
 'startTime,startTime,stopTime,stopTime', 1,
 'report getAccuracyV6: the same per pasture'),

('getMaterialAccuracy',
 'SELECT penname AS fname, feedname, feedname AS `饲料名称`, ''栏舍'' AS typestr, SUM(plannedweight) AS lweight, SUM(actualweight) AS actualweightminus, SUM(actualweight) - SUM(plannedweight) AS diff, ROUND((SUM(actualweight) - SUM(plannedweight)) / SUM(plannedweight) * 100, 2) AS diffrate FROM `demo_loading` WHERE pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND (CHAR_LENGTH(?) = 0 OR loaddate >= ?) AND (CHAR_LENGTH(?) = 0 OR loaddate <= ?) GROUP BY penname, feedname ORDER BY penname, feedname',
 'jwt_username,startTime,startTime,stopTime,stopTime', 1,
 'report getAccuracyV4: planned against loaded weight per pen and feed, between startTime and stopTime (yyyy-mm-dd, empty = open)'),

('getPriceAnalysis',
 'SELECT penname AS fname, feedname, feedname AS `饲料名称`, ''栏舍'' AS typestr, ROUND(SUM(plannedweight * price), 2) AS lweight, ROUND(SUM(actualweight * price), 2) AS actualweightminus FROM `demo_loading` WHERE pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND (CHAR_LENGTH(?) = 0 OR loaddate >= ?) AND (CHAR_LENGTH(?) = 0 OR loaddate <= ?) GROUP BY penname, feedname ORDER BY penname, feedname',
 'jwt_username,startTime,startTime,stopTime,stopTime', 1,
 'report getAccuracyV5: planned against loaded feed cost per pen and feed, between startTime and stopTime (yyyy-mm-dd, empty = open)'),

('downloadPlan',
 'SELECT d.projname, d.tmrname AS tmrtname, DATE_FORMAT(d.plantime, ''%H:%i'') AS plantime, d.times, d.driver, d.rate, d.feedpcount, d.templetname, d.feedname AS fname, d.plannedweight AS lweight, (SELECT SUM(t.plannedweight) FROM `demo_loading` t WHERE t.projname = d.projname AND t.loaddate = d.loaddate) AS sumlweight FROM `demo_loading` d WHERE d.pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND d.loaddate = (SELECT MAX(m.loaddate) FROM `demo_loading` m) ORDER BY d.projname, d.feedname',
 'jwt_username', 1,
 'report getAccuracyV9: the latest day''s feeding plan, one row per trip and feed'),

('getHomeproCurve',
 'SELECT DATE_FORMAT(mtime, ''%H:%i:%s'') AS mtime, lweight, weight, stepid AS id, DATE_FORMAT(startstime, ''%H:%i:%s'') AS startstime, lastactualweight, DATE_FORMAT(intime, ''%H:%i:%s'') AS intime, actualweight, DATE_FORMAT(mtime, ''%H:%i:%s'') AS timedate, allname, fname FROM `demo_mixing` WHERE runid = ? ORDER BY mtime',
 'runid', 1,
 'report getAccuracyV3: the weighing curve of one mixing run (runid)'),

('getprocessAnalysisTB',
 'SELECT DATE_FORMAT(mtime, ''%H:%i:%s'') AS mtime, lweight, weight, stepid AS id, DATE_FORMAT(startstime, ''%H:%i:%s'') AS startstime, lastactualweight, DATE_FORMAT(intime, ''%H:%i:%s'') AS intime, actualweight, DATE_FORMAT(mtime, ''%H:%i:%s'') AS timedate, allname, fname FROM `demo_mixing` WHERE runid = ? ORDER BY mtime',
 'runid', 1,
 'report getAccuracyV3 with the recorded weighing curve of getweightjson (runid)'),

('getweightjson',
 'SELECT weightjson FROM `demo_weighing` WHERE runid = ?',
 'runid', 1,
 'the recorded weighing points of one mixing run, as JSON text [{"mt","w"}]'),

('judgenurFTReport',
 'SELECT tname, ftid, dry, Hrate, Srate, trans35f, jcrate, uprice, kprice FROM `demo_ftnutrient` ORDER BY ftid',
 NULL, 1,
 'report getAccuracyV7: nutrient summary of the formula templates'),

('judgenurFTReportDetail',
 'SELECT tname, ftid, dry, Hrate, Srate, trans35f, trans4f, jcrate, uprice, kprice, cdry, nm, nuint, cp, cpd, ca, p, nmd, fat, starch, ndf, cndf, adf, cad, pd FROM `demo_ftnutrient` ORDER BY ftid',
 NULL, 1,
 'report getAccuracyV8: detailed nutrients of the formula templates'),

('getFtNutrientByDay',
 'SELECT n.jcrate, n.cpd, n.adf, n.ca, n.cad, n.cndf, n.cp, n.dry, n.fat, n.kprice, n.nm, n.ndf, n.nmd, n.nuint, n.p, n.pd, n.starch, n.trans4f, n.trans35f, n.uprice, CAST(ROUND(n.uprice / n.dry, 2) AS CHAR) AS upriced FROM `demo_ftnutrient` n WHERE n.ftid = ? AND EXISTS (SELECT 1 FROM `feedpdate` fp WHERE fp.ftid = n.ftid AND fp.pastureid = ? AND fp.date = ? AND (? IS NULL OR TRIM(fp.barid) = ?))',
 'ftid,pastureid,date,barid,barid', 1,
 'nutrition judgement: nutrient content of formula ftid per cow on the day date, when it was fed (to bar barid, or to any bar)'),

('getFtRateByDay',
 'SELECT ROUND(SUM(fp.actualweight) / SUM(fp.lweight), 3) AS actualweightminus, 1 AS ord FROM `feedpdate` fp WHERE fp.pastureid = ? AND fp.ftid = ? AND fp.date = ? AND (? IS NULL OR TRIM(fp.barid) = ?) HAVING SUM(fp.lweight) > 0 UNION ALL SELECT ROUND(SUM(fp.actualweight - fp.leftweight) / SUM(fp.lweight), 3), 2 FROM `feedpdate` fp WHERE fp.pastureid = ? AND fp.ftid = ? AND fp.date = ? AND (? IS NULL OR TRIM(fp.barid) = ?) HAVING SUM(fp.lweight) > 0 ORDER BY ord',
 'pastureid,ftid,date,barid,barid,pastureid,ftid,date,barid,barid', 1,
 'nutrition judgement: delivered and eaten weight of formula ftid on the day date, each as a share of the planned weight'),

('getNurCowClasses',
 'SELECT f.cowclass FROM `tb_formula_d` f WHERE f.pastureid IS NULL OR f.pastureid = (SELECT CAST(c.pastureid AS CHAR) FROM `user` c WHERE c.username = ?) GROUP BY f.cowclass ORDER BY MIN(f.id)',
 'jwt_username', 1,
 'nutrition judgement: the cow classes that have requirement formulas (Bigcowclass)'),

('getNurFormulas',
 'SELECT CAST(t.id AS CHAR) AS ftid, t.tname FROM `feedtemplet` t WHERE t.pastureid = (SELECT CAST(c.pastureid AS CHAR) FROM `user` c WHERE c.username = ?) ORDER BY t.id',
 'jwt_username', 1,
 'nutrition judgement: the formulas of the caller''s pasture (ftid)'),

('getbmdetaillist',
 'SELECT avgmonthage, bw, dayw, fetal, avgdim, dayspre, product, fat, pro, lactose, tem, cowsum, bigcowclass, '''' AS source FROM `barmilk` WHERE pastureid = ? AND TRIM(barid) = ? AND productdate <= ? ORDER BY productdate DESC',
 'pastureid,barid,date', 1,
 'nutrition report: the cow group of bar barid from its latest milk record on or before date'),

('getUpkeepEquipment',
 'SELECT id, eqName, eqCode FROM `equipment` WHERE pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND enable = 1 ORDER BY id',
 'jwt_username', 1,
 'upkeep calendar (POST /authdata/GetUpkeepPlan with month yyyy-mm): the equipment of the caller''s pasture'),

('getUpkeepPlans',
 'SELECT p.id, p.eqId AS eqid, e.eqName AS eqname, p.month, p.upkeepName AS upkeepname FROM `seviceplan` p JOIN `equipment` e ON e.id = p.eqId WHERE p.month = ? ORDER BY p.eqId, p.id',
 'month', 1,
 'upkeep plans of a month (POST /authdata/GetArrList with name1 getUpkeepDates)'),

('getUpkeepDates',
 'SELECT id, plantime, flowCompeleted, pushbackId FROM `bigupkeep` WHERE seviceplanId = ? ORDER BY plantime, id',
 'id', 1,
 'the planned dates of upkeep plan id'),

('getRJSBPlans',
 'SELECT id, pid, projname, DATE_FORMAT(mydate, ''%Y-%m-%d'') AS mydate, iscompleted, tmrtname FROM `downloadedplan` WHERE pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?) AND mydate = ? ORDER BY SORT, id',
 'jwt_username,mydate', 1,
 'daily records (POST /authdata/GetRJSBData with name1 getRJSBLines): the caller''s plans of the day mydate'),

('getRJSBLines',
 'SELECT Fname AS fname, SORT AS sort, LWEIGHT AS lweight, ActualWeightMinus AS actualweight FROM `downloadplandtl1` WHERE PID = ? AND type = 0 ORDER BY SORT',
 'id', 1,
 'the loading lines of plan row id'),

('getRJSBDrops',
 'SELECT fname AS barname, SORT AS sort, LWEIGHT AS lweight, ActualWeightMinus AS deliveredweight FROM `downloadplandtl2` WHERE PID = ? AND type = 0 ORDER BY SORT',
 'id', 1,
 'the delivery lines of plan row id (POST /authdata/GetArrList with name getRJSBPlans)'),

-- The daily-record steps compare ids as text: a value that merely starts
-- with a number ("1 OR 1=1") matches no row instead of row 1.
('updatedownloadedplanYJ',
 'UPDATE `downloadedplan` SET iscompleted = 1 WHERE CAST(id AS CHAR) = ? AND pastureid = (SELECT c.pastureid FROM `user` c WHERE c.username = ?)',
 'id,jwt_username', 1,
 'daily record, step 1: the plan row id is completed'),

('updated1YJ',
 'UPDATE `downloadplandtl1` SET ActualWeightMinus = ?, intime = NOW() WHERE CAST(PID AS CHAR) = ? AND Fname = ? AND type = 0',
 'actualweight,id,fname', 1,
 'daily record, step 2: the loaded weight of feed fname'),

('updated1execYJ',
 'UPDATE `downloadedplan` d SET d.lweight = (SELECT SUM(IFNULL(de.ActualWeightMinus, 0)) FROM `downloadplandtl1` de WHERE de.PID = d.id AND de.type = 0) WHERE CAST(d.id AS CHAR) = ?',
 'id', 1,
 'daily record, step 3: the plan''s loaded weight is the sum of its lines'),

('updated2YJ',
 'UPDATE `downloadplandtl2` SET ActualWeightMinus = ?, intime = NOW() WHERE CAST(PID AS CHAR) = ? AND fname = ? AND type = 0',
 'deliveredweight,id,barname', 1,
 'daily record, step 4: the delivered weight of pen barname'),

('updated1YJV2',
 'UPDATE `downloadplandtl1` SET ActualWeightMinus = ?, intime = ? WHERE CAST(PID AS CHAR) = ? AND Fname = ? AND type = 0',
 'actualweight,intime,id,fname', 1,
 'daily records in a batch, step 2: as updated1YJ with the time of loading intime'),

('updated1execYJV2',
 'UPDATE `downloadedplan` d SET d.lweight = (SELECT SUM(IFNULL(de.ActualWeightMinus, 0)) FROM `downloadplandtl1` de WHERE de.PID = d.id AND de.type = 0) WHERE CAST(d.id AS CHAR) = ?',
 'id', 1,
 'daily records in a batch, step 3: as updated1execYJ'),

('updated2YJV2',
 'UPDATE `downloadplandtl2` SET ActualWeightMinus = ?, intime = ? WHERE CAST(PID AS CHAR) = ? AND fname = ? AND type = 0',
 'deliveredweight,intime,id,barname', 1,
 'daily records in a batch, step 4: as updated2YJ with the time of delivery intime'),

('getFeedList',
 'SELECT f.id, f.fname, f.feedcode, f.fclass, f.uprice, f.dry FROM `feed` f WHERE f.pastureid = (SELECT CAST(c.pastureid AS CHAR) FROM `user` c WHERE c.username = ?) ORDER BY f.fname, f.id',
 'jwt_username', 1,
 'feeds of the caller''s pasture'),

('getBarList',
 'SELECT b.id, b.bname, b.bcode, b.sort FROM `bar` b WHERE b.pastureid = (SELECT CAST(c.pastureid AS CHAR) FROM `user` c WHERE c.username = ?) AND b.enable = 1 ORDER BY b.sort, b.id',
 'jwt_username', 1,
 'pens in use of the caller''s pasture'),

-- What a client may offer the caller: with [app] StatementAccess = roles,
-- the statements given to the caller's role (apisql_role), or every
-- enabled statement when that role has no row for getMyStatements itself
-- (administrators need none; in open mode that is every caller whose role
-- was given no rows). A statement sees neither the mode nor [app]
-- AdminRoles nor whether the token is a terminal's: it answers for
-- user.roleid of the caller.
('getMyStatements',
 'SELECT a.sqlname, a.remark AS description, IFNULL(a.params, '''') AS params, (REGEXP_SUBSTR(a.sqlstr, ''[A-Za-z]+'') IN (''INSERT'', ''UPDATE'', ''DELETE'', ''REPLACE'')) AS writes FROM `apisql` a JOIN `user` u ON u.username = ? AND u.enable > 0 WHERE a.enable > 0 AND (NOT EXISTS (SELECT 1 FROM `apisql_role` m WHERE m.roleid = u.roleid AND m.sqlname = ''getMyStatements'' COLLATE utf8mb4_bin) OR EXISTS (SELECT 1 FROM `apisql_role` g WHERE g.roleid = u.roleid AND g.sqlname = a.sqlname COLLATE utf8mb4_bin)) ORDER BY a.sqlname',
 'jwt_username', 1,
 'the statements the caller may run (name, description, parameter list, writes: 1 when the text is an INSERT, UPDATE, DELETE or REPLACE) for a client to offer'),

('updatePassword',
 'UPDATE `user` SET password = MD5(?) WHERE username = ? AND password = MD5(?) AND CHAR_LENGTH(?) > 0',
 'newpassword,jwt_username,oldpassword,newpassword', 1,
 'change the caller''s own password (oldpassword must match, newpassword must not be empty)'),

-- The console's menu tree, one level per call of the tree route (POST
-- /authdata/rolemenus {"name":"getRoleMenus","idname":"id","parammaps":{"id":0}}):
-- the enabled entries under parent id that the caller's role is given.
-- haschildren counts only what the role sees below, so an entry with
-- nothing visible below is not descended into.
('getRoleMenus',
 'SELECT m.id, m.parent, m.title, m.route, m.sort, (SELECT COUNT(*) FROM `menu` c JOIN `role_menu` cr ON cr.menuid = c.id AND cr.roleid = u.roleid WHERE c.parent = m.id AND c.enable > 0) AS haschildren FROM `menu` m JOIN `role_menu` r ON r.menuid = m.id JOIN `user` u ON u.roleid = r.roleid WHERE u.username = ? AND u.enable > 0 AND m.parent = ? AND m.enable > 0 ORDER BY m.sort, m.id',
 'jwt_username,id', 1,
 'the caller''s console menu entries below parent id (0 = top level), for the tree route'),

-- What the chart builder (POST /authdata/exesql) can chart: the columns of
-- every table and view of this database that has a pastureid column (every
-- chart query filters on it). Left out, as the builder refuses them: the
-- sources of the default [app] ChartDenySources, the console's menu
-- tables and password columns. An installation with its own
-- ChartDenySources edits the list here too.
('getChartSources',
 'SELECT c.TABLE_NAME AS source, c.COLUMN_NAME AS `column`, c.DATA_TYPE AS type, c.ORDINAL_POSITION AS ordinal FROM information_schema.COLUMNS c JOIN (SELECT f.TABLE_NAME FROM information_schema.COLUMNS f WHERE f.TABLE_SCHEMA = DATABASE() AND f.COLUMN_NAME = ''pastureid'') farm ON farm.TABLE_NAME = c.TABLE_NAME WHERE c.TABLE_SCHEMA = DATABASE() AND LOWER(c.TABLE_NAME) NOT IN (''user'', ''role'', ''apisql'', ''sql_new'', ''err_msg'', ''emprecord'', ''tmr'', ''driver'', ''apisql_role'', ''menu'', ''role_menu'') AND LOWER(c.COLUMN_NAME) <> ''password'' ORDER BY source, ordinal',
 NULL, 1,
 'chart data sources and their columns (source, column, type, ordinal)')
ON DUPLICATE KEY UPDATE `sqlname` = `sqlname`;

-- The console's menus: four groups and their screens. Role 1 sees all of
-- them; demo-roles.sql gives the feeding operator a part.
INSERT INTO `menu` (`id`, `parent`, `title`, `route`, `sort`) VALUES
(1, 0, '数据', '', 1), (11, 1, '数据查询', 'data', 1), (12, 1, '文件', 'files', 2),
(2, 0, '分析', '', 2), (21, 2, '看板', 'dashboards', 1), (22, 2, '图表设计', 'charts', 2),
(23, 2, '饲喂报表', 'reports', 3), (24, 2, '营养评估', 'nutrition', 4),
(3, 0, '设备与平台', '', 3), (31, 3, '设备保养', 'upkeep', 1), (32, 3, '平台同步', 'platform', 2),
(4, 0, '系统', '', 4), (41, 4, '系统状态', 'system', 1)
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `role_menu` (`roleid`, `menuid`) VALUES
(1, 1), (1, 11), (1, 12), (1, 2), (1, 21), (1, 22), (1, 23), (1, 24), (1, 3), (1, 31), (1, 32), (1, 4), (1, 41)
ON DUPLICATE KEY UPDATE `menuid` = `menuid`;

-- A data source for the chart builder (POST /authdata/exesql), charts of
-- each kind on it and on the report data below, and a dashboard of six
-- tiles that shows them.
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
 'demo_feeding'),
(2, '1000', '每日投料量', 0, 'admin', '2026-12-02 18:01:00',
 '{"chartType":"line","dataSrc":"demo_feeding","filters":[],"limit":100,"orderByStrs":["feeddate ASC"],"selectedCalcul":[{"Column":"weight","calculFunc":"sum"}],"selectedDimension":[{"Column":"feeddate"}]}',
 'demo_feeding'),
(3, '1000', '饲料构成', 0, 'admin', '2026-12-02 18:02:00',
 '{"chartType":"pie","dataSrc":"demo_feeding","filters":[],"limit":100,"orderByStrs":["feedname ASC"],"selectedCalcul":[{"Column":"weight","calculFunc":"sum"}],"selectedDimension":[{"Column":"feedname"}]}',
 'demo_feeding'),
(4, '1000', '计划与实际装料', 0, 'admin', '2026-12-02 18:03:00',
 '{"chartType":"bar","dataSrc":"demo_loading","filters":[],"limit":100,"orderByStrs":["penname ASC"],"selectedCalcul":[{"Column":"plannedweight","calculFunc":"sum"},{"Column":"actualweight","calculFunc":"sum"}],"selectedDimension":[{"Column":"penname"}]}',
 'demo_loading'),
(5, '1000', '各圈舍饲料装料', 0, 'admin', '2026-12-02 18:04:00',
 '{"chartType":"table","dataSrc":"demo_loading","filters":[],"limit":100,"orderByStrs":["penname ASC","feedname ASC"],"selectedCalcul":[{"Column":"actualweight","calculFunc":"sum"}],"selectedDimension":[{"Column":"penname"},{"Column":"feedname"}]}',
 'demo_loading'),
(6, '1000', '泌乳圈每日投喂与剩料', 0, 'admin', '2026-12-02 18:05:00',
 '{"chartType":"line","dataSrc":"feedpdate","filters":[{"filteCol":"ftid","filterOperator":"=","value":{"value1":"1"}}],"limit":100,"orderByStrs":["date ASC"],"selectedCalcul":[{"Column":"actualweight","calculFunc":"sum"},{"Column":"leftweight","calculFunc":"sum"}],"selectedDimension":[{"Column":"date"}]}',
 'feedpdate')
ON DUPLICATE KEY UPDATE `id` = `id`;

-- Its layout: tiles on a grid of 24 columns (x, w) and rows (y, h).
INSERT INTO `dashboard` (`id`, `pastureid`, `dname`, `content`) VALUES (1, '1000', '投料概览',
 '{"layout":[{"h":9,"i":"1","id":"1","moved":false,"w":12,"x":0,"y":0},{"h":9,"i":"2","id":"2","moved":false,"w":12,"x":12,"y":0},{"h":9,"i":"3","id":"3","moved":false,"w":8,"x":0,"y":9},{"h":9,"i":"4","id":"4","moved":false,"w":16,"x":8,"y":9},{"h":9,"i":"5","id":"5","moved":false,"w":12,"x":0,"y":18},{"h":9,"i":"6","id":"6","moved":false,"w":12,"x":12,"y":18}]}')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `dashboard_chart` (`dashboardid`, `chartid`) VALUES (1, 1), (1, 2), (1, 3), (1, 4), (1, 5), (1, 6)
ON DUPLICATE KEY UPDATE `chartid` = `chartid`;

-- Report data: loads of mixer wagons (trips) per pen and feed over three
-- days, one mixing run's weighing curve, and formula templates' nutrients.
CREATE TABLE IF NOT EXISTS `demo_loading` (
  `id`            INT           NOT NULL,
  `pastureid`     VARCHAR(64)   NOT NULL,
  `loaddate`      DATE          NOT NULL,
  `projname`      VARCHAR(40)   NOT NULL,
  `tmrname`       VARCHAR(40)   NOT NULL,
  `plantime`      DATETIME      NOT NULL,
  `times`         VARCHAR(20)   NOT NULL,
  `driver`        VARCHAR(40)   NOT NULL,
  `rate`          DECIMAL(6,2)  NOT NULL,
  `feedpcount`    INT           NOT NULL,
  `templetname`   VARCHAR(40)   NOT NULL,
  `penname`       VARCHAR(40)   NOT NULL,
  `feedname`      VARCHAR(40)   NOT NULL,
  `plannedweight` DECIMAL(10,2) NOT NULL,
  `actualweight`  DECIMAL(10,2) NOT NULL,
  `price`         DECIMAL(8,2)  NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci
  COMMENT='demo: feed loaded per trip, pen and feed';

INSERT INTO `demo_loading` VALUES
(1,  '1000', '2026-12-01', '第一车', 'TMR1', '2026-12-01 06:00:00', '早班', '演示司机', 1.00, 120, '泌乳配方', '泌乳一圈', '玉米青贮', 2100.00, 2150.50, 0.45),
(2,  '1000', '2026-12-01', '第一车', 'TMR1', '2026-12-01 06:00:00', '早班', '演示司机', 1.00, 120, '泌乳配方', '泌乳一圈', '苜蓿干草', 400.00, 420.00, 2.80),
(3,  '1000', '2026-12-01', '第二车', 'TMR1', '2026-12-01 07:30:00', '早班', '演示司机', 1.00, 110, '泌乳配方', '泌乳二圈', '玉米青贮', 2000.00, 1980.25, 0.45),
(4,  '1000', '2026-12-01', '第二车', 'TMR1', '2026-12-01 07:30:00', '早班', '演示司机', 1.00, 110, '泌乳配方', '泌乳二圈', '苜蓿干草', 380.00, 385.50, 2.80),
(5,  '1000', '2026-12-01', '第二车', 'TMR1', '2026-12-01 07:30:00', '早班', '演示司机', 1.00, 110, '泌乳配方', '泌乳二圈', '精料补充料', 900.00, 905.00, 3.20),
(6,  '1000', '2026-12-02', '第一车', 'TMR1', '2026-12-02 06:00:00', '早班', '演示司机', 1.00, 120, '泌乳配方', '泌乳一圈', '玉米青贮', 2100.00, 2203.75, 0.45),
(7,  '1000', '2026-12-02', '第一车', 'TMR1', '2026-12-02 06:00:00', '早班', '演示司机', 1.00, 120, '泌乳配方', '泌乳一圈', '苜蓿干草', 400.00, 431.20, 2.80),
(8,  '1000', '2026-12-02', '第二车', 'TMR1', '2026-12-02 07:30:00', '早班', '演示司机', 1.00, 110, '泌乳配方', '泌乳二圈', '玉米青贮', 2000.00, 2010.00, 0.45),
(9,  '1000', '2026-12-02', '第二车', 'TMR1', '2026-12-02 07:30:00', '早班', '演示司机', 1.00, 110, '泌乳配方', '泌乳二圈', '苜蓿干草', 380.00, 390.80, 2.80),
(10, '1000', '2026-12-03', '第一车', 'TMR1', '2026-12-03 06:00:00', '早班', '演示司机', 1.05, 126, '泌乳配方', '泌乳一圈', '玉米青贮', 2205.00, 2190.00, 0.45),
(11, '1000', '2026-12-03', '第一车', 'TMR1', '2026-12-03 06:00:00', '早班', '演示司机', 1.05, 126, '泌乳配方', '泌乳一圈', '苜蓿干草', 420.00, 415.60, 2.80),
(12, '1000', '2026-12-03', '第二车', 'TMR1', '2026-12-03 07:30:00', '早班', '演示司机', 1.05, 115, '泌乳配方', '泌乳二圈', '苜蓿干草', 399.00, 401.00, 2.80)
ON DUPLICATE KEY UPDATE `id` = `id`;

CREATE TABLE IF NOT EXISTS `demo_mixing` (
  `id`               INT           NOT NULL,
  `runid`            INT           NOT NULL,
  `stepid`           INT           NOT NULL,
  `mtime`            DATETIME      NOT NULL,
  `lweight`          DECIMAL(10,2) NOT NULL,
  `weight`           DECIMAL(10,2) NOT NULL,
  `startstime`       DATETIME      NOT NULL,
  `lastactualweight` DECIMAL(10,2) NOT NULL,
  `intime`           DATETIME      NOT NULL,
  `actualweight`     DECIMAL(10,2) NOT NULL,
  `allname`          VARCHAR(40)   NOT NULL,
  `fname`            VARCHAR(40)   NOT NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci
  COMMENT='demo: weighing points of one mixing run';

INSERT INTO `demo_mixing` VALUES
(1, 1, 1, '2026-12-03 06:00:10', 2205.00, 500.00, '2026-12-03 06:00:00', 0.00, '2026-12-03 06:04:00', 2190.00, '泌乳配方', '玉米青贮'),
(2, 1, 1, '2026-12-03 06:02:00', 2205.00, 1480.00, '2026-12-03 06:00:00', 0.00, '2026-12-03 06:04:00', 2190.00, '泌乳配方', '玉米青贮'),
(3, 1, 1, '2026-12-03 06:04:00', 2205.00, 2190.00, '2026-12-03 06:00:00', 0.00, '2026-12-03 06:04:00', 2190.00, '泌乳配方', '玉米青贮'),
(4, 1, 2, '2026-12-03 06:05:30', 2625.00, 2400.00, '2026-12-03 06:04:30', 2190.00, '2026-12-03 06:06:30', 2605.60, '泌乳配方', '苜蓿干草'),
(5, 1, 2, '2026-12-03 06:06:30', 2625.00, 2605.60, '2026-12-03 06:04:30', 2190.00, '2026-12-03 06:06:30', 2605.60, '泌乳配方', '苜蓿干草')
ON DUPLICATE KEY UPDATE `id` = `id`;

CREATE TABLE IF NOT EXISTS `demo_weighing` (
  `runid`      INT      NOT NULL,
  `weightjson` LONGTEXT NOT NULL,
  PRIMARY KEY (`runid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci
  COMMENT='demo: recorded weighing points of a mixing run as JSON text';

INSERT INTO `demo_weighing` VALUES
(1, '[{"mt":"06:00:00","w":"0"},{"mt":"06:01:00","w":"960"},{"mt":"06:02:00","w":"1480"},{"mt":"06:03:00","w":"1900"},{"mt":"06:04:00","w":"2190"},{"mt":"06:05:00","w":"2300"},{"mt":"06:06:00","w":"2560"},{"mt":"06:07:00","w":"2605.6"}]')
ON DUPLICATE KEY UPDATE `runid` = `runid`;

-- Nutrients of formula templates as the nutrition evaluation writes them:
-- every figure as text.
CREATE TABLE IF NOT EXISTS `demo_ftnutrient` (
  `ftid`     VARCHAR(20) NOT NULL,
  `tname`    VARCHAR(40) NOT NULL,
  `Hrate`    VARCHAR(20) NOT NULL, `Srate`    VARCHAR(20) NOT NULL,
  `dry`      VARCHAR(20) NOT NULL, `trans35f` VARCHAR(20) NOT NULL, `trans4f` VARCHAR(20) NOT NULL,
  `jcrate`   VARCHAR(20) NOT NULL, `uprice`   VARCHAR(20) NOT NULL, `kprice`  VARCHAR(20) NOT NULL,
  `cdry`     VARCHAR(20) NOT NULL, `nm`       VARCHAR(20) NOT NULL, `nuint`   VARCHAR(20) NOT NULL,
  `cp`       VARCHAR(20) NOT NULL, `cpd`      VARCHAR(20) NOT NULL, `ca`      VARCHAR(20) NOT NULL,
  `p`        VARCHAR(20) NOT NULL, `nmd`      VARCHAR(20) NOT NULL, `fat`     VARCHAR(20) NOT NULL,
  `starch`   VARCHAR(20) NOT NULL, `ndf`      VARCHAR(20) NOT NULL, `cndf`    VARCHAR(20) NOT NULL,
  `adf`      VARCHAR(20) NOT NULL, `cad`      VARCHAR(20) NOT NULL, `pd`      VARCHAR(20) NOT NULL,
  PRIMARY KEY (`ftid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci
  COMMENT='demo: nutrients of formula templates';

INSERT INTO `demo_ftnutrient` VALUES
('1', '泌乳配方', '1.02', '0.98', '22.6', '1.58', '1.46', '55.2', '68.40', '1.92', '12.4', '160.3', '50.5', '3720', '16.5', '158', '92', '1.72', '4.8', '24.1', '31.8', '22.6', '19.9', '0.70', '0.41'),
('2', '干奶配方', '1.00', '0.95', '13.1', '0', '0', '78.4', '31.20', '0', '10.3', '70.2', '22.1', '1700', '13.0', '60', '38', '1.30', '3.1', '11.2', '44.5', '40.1', '29.7', '0.46', '0.29')
ON DUPLICATE KEY UPDATE `ftid` = `ftid`;

-- Nutrition judgement: requirement formulas for two cow classes, three
-- days of feeding of two formulas to three bars, and the bars' milk
-- records. Ask POST /authdata/GETNurJudge with
--   {"parammaps":{"Bigcowclass":"泌乳牛","Source":"","Bw":620,"Product":32,
--    "Fat":3.8,"Pro":3.2,"Avgdim":120,"Dayspre":60,"startTime":"2026-12-01",
--    "stopTime":"2026-12-03","name":"getFtNutrientByDay","name1":"getFtRateByDay",
--    "pastureid":"1000","ftid":"1"}}
-- and POST /authdata/GETNurJudgeRport with pastureid, ftid, the dates and
-- the two names.
INSERT INTO `tb_formula_d` (`id`, `pastureid`, `cowclass`, `nutrition`, `type`, `formula`, `note`) VALUES
(1, '1000', '泌乳牛', '干物质', 1, '0.062*Math.pow(体重,0.75)+0.40*标准乳', ''),
(2, '1000', '泌乳牛', '能量', 1, '0.356*Math.pow(体重,0.75)+3.138*标准乳', ''),
(3, '1000', '泌乳牛', '能量', 1, '怀孕天数>190 ? 0.1*Math.pow(体重,0.75) : 0', ''),
(4, '1000', '泌乳牛', '粗蛋白', 1, '4.6*Math.pow(体重,0.75)+85*标准乳', ''),
(5, '1000', '泌乳牛', '钙', 1, '0.06*体重+4.5*标准乳', ''),
(6, '1000', '泌乳牛', '磷', 1, '0.045*体重+3*标准乳', ''),
(7, '1000', '泌乳牛', 'NDF %DM', 1, '泌乳天数<100 ? 30 : 33', ''),
(8, '1000', '泌乳牛', 'ADF %DM', 1, '19', ''),
(9, '1000', '泌乳牛', '粗料中的NDF %DM', 1, '21', ''),
(10, '1000', '泌乳牛', '粗料比例', 1, '产量>=30 ? 45 : 50', ''),
(11, '1000', '泌乳牛', '脂肪', 1, '5', ''),
(12, '1000', '泌乳牛', '饲料转化效率，标准乳/干物质', 1, 'Math.round(标准乳/(0.062*Math.pow(体重,0.75)+0.40*标准乳)*100)/100', ''),
(13, '1000', '泌乳牛', '饲料转化效率，标准乳/干物质3.5', 1, 'Math.round((0.4324+0.1625*乳脂率)*产量/(0.062*Math.pow(体重,0.75)+0.40*标准乳)*100)/100', ''),
(14, '1000', '泌乳牛', '说明', 0, '演示用需要量公式', 'remark'),
(15, '1000', '干奶牛', '干物质', 1, '0.02*体重', ''),
(16, '1000', '干奶牛', '能量', 1, '0.356*Math.pow(体重,0.75)+(怀孕天数>250 ? 8 : 0)', ''),
(17, '1000', '干奶牛', '粗蛋白', 1, '4.6*Math.pow(体重,0.75)+(怀孕天数>250 ? 120 : 0)', ''),
(18, '1000', '干奶牛', '钙', 1, '0.06*体重', ''),
(19, '1000', '干奶牛', '磷', 1, '0.045*体重', '')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `feedpdate` (`id`, `pastureid`, `date`, `barid`, `barname`, `ftid`, `ftname`, `ccount`, `lweight`, `actualweight`, `leftweight`) VALUES
(1, '1000', '2026-12-01', '1', '泌乳一圈', '1', '泌乳配方', 120, 5400.00, 5508.00, 270.00),
(2, '1000', '2026-12-01', '2', '泌乳二圈', '1', '泌乳配方', 100, 4500.00, 4545.00, 180.00),
(3, '1000', '2026-12-01', '3', '干奶圈', '2', '干奶配方', 40, 1000.00, 1000.00, 50.00),
(4, '1000', '2026-12-02', '1', '泌乳一圈', '1', '泌乳配方', 120, 5400.00, 5454.00, 216.00),
(5, '1000', '2026-12-02', '2', '泌乳二圈', '1', '泌乳配方', 100, 4500.00, 4590.00, 225.00),
(6, '1000', '2026-12-02', '3', '干奶圈', '2', '干奶配方', 40, 1000.00, 990.00, 40.00),
(7, '1000', '2026-12-03', '1', '泌乳一圈', '1', '泌乳配方', 120, 5400.00, 5400.00, 162.00),
(8, '1000', '2026-12-03', '3', '干奶圈', '2', '干奶配方', 40, 1000.00, 1010.00, 60.00)
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `barmilk` (`id`, `pastureid`, `barid`, `productdate`, `cowsum`, `bigcowclass`, `avgmonthage`, `bw`, `dayw`, `fetal`, `avgdim`, `dayspre`, `product`, `fat`, `pro`, `lactose`, `tem`) VALUES
(1, '1000', '1', '2026-11-30', 118, '泌乳牛', 46, 620, 0.2, 2.4, 120, 60, 32, 3.8, 3.2, 4.9, 8),
(2, '1000', '1', '2026-12-02', 120, '泌乳牛', 46, 625, 0.2, 2.4, 122, 62, 33, 3.7, 3.2, 4.9, 6),
(3, '1000', '2', '2026-12-01', 100, '泌乳牛', 40, 590, 0.3, 1.6, 210, 150, 26, 4.1, 3.4, 4.8, 7),
(4, '1000', '3', '2026-12-01', 40, '干奶牛', 52, 680, 0.1, 3.1, 0, 255, 0, 0, 0, 0, 7)
ON DUPLICATE KEY UPDATE `id` = `id`;

-- Farm 1000's master data and today's plans. The outside feeding platform
-- link is off by default ([server] GRFD = 0); with it on, POST
-- /authdata/getDorm {"pastureid":"1000"} pulls the platform's master data
-- into these tables and the schedule pushes the plans below.
ALTER TABLE `recweight` ALTER `pastureid` SET DEFAULT '1000';

INSERT INTO `feedclass` (`id`, `pastureid`, `fcname`, `fccode`, `backup1`, `bigfeedclassid`, `bigfeedclassname`, `sort`, `enable`) VALUES
(1, '1000', '精料', 'FC1', 'FC1', 1, '精料', 1, 1),
(2, '1000', '粗料', 'FC2', 'FC2', 2, '粗料', 2, 1)
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `cowclass` (`id`, `pastureid`, `classname`, `classcode`, `backup1`) VALUES
(1, '1000', '泌乳牛', 'C1', 'C1'),
(2, '1000', '干奶牛', 'C2', 'C2')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `bar` (`id`, `pastureid`, `bname`, `bcode`, `backup1`, `enable`, `sort`) VALUES
(1, '1000', '泌乳一圈', 'P1', 'P1', 1, 1),
(2, '1000', '泌乳二圈', 'P2', 'P2', 1, 2),
(3, '1000', '干奶圈', 'P3', 'P3', 1, 3)
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `feed` (`id`, `pastureid`, `fname`, `feedcode`, `backup1`, `fclass`, `fclassid`, `uprice`, `dry`, `allowratio`) VALUES
(1, '1000', '玉米青贮', 'F1', 'F1', '粗料', 2, 0.45, 32, 3),
(2, '1000', '苜蓿干草', 'F2', 'F2', '粗料', 2, 2.60, 88, 3),
(3, '1000', '精料补充料', 'F3', 'F3', '精料', 1, 3.20, 88, 2)
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `feedtemplet` (`id`, `pastureid`, `tname`, `tcode`, `backup1`, `fttypeid`, `fttype`) VALUES
(1, '1000', '泌乳配方', 'T1', 'T1', 1, '饲喂配方'),
(2, '1000', '干奶配方', 'T2', 'T2', 1, '饲喂配方')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `ftdetail` (`id`, `pastureid`, `ftid`, `fid`, `fname`, `fweight`, `sort`, `islockcount`, `autosecond`, `autosecondname`, `feedgroup`) VALUES
(1, '1000', 1, 1, '玉米青贮', 25, 1, 0, '0', '', '玉米青贮'),
(2, '1000', 1, 2, '苜蓿干草', 4, 2, 0, '0', '', '苜蓿干草'),
(3, '1000', 1, 3, '精料补充料', 11, 3, 0, '0', '', '精料补充料'),
(4, '1000', 2, 1, '玉米青贮', 15, 1, 0, '0', '', '玉米青贮'),
(5, '1000', 2, 2, '苜蓿干草', 6, 2, 0, '0', '', '苜蓿干草'),
(6, '1000', 2, 3, '精料补充料', 4, 3, 0, '0', '', '精料补充料')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `feedp` (`id`, `pastureid`, `barid`, `barname`, `ftid`, `ftname`, `ccount`, `ratio`, `ccountratio`, `ftweight`, `supplyweight`, `feedweight`) VALUES
(1, '1000', 1, '泌乳一圈', 1, '泌乳配方', 120, 100, 120, 4800, 0, 4800),
(2, '1000', 2, '泌乳二圈', 1, '泌乳配方', 100, 100, 100, 4000, 0, 4000),
(3, '1000', 3, '干奶圈', 2, '干奶配方', 40, 100, 40, 1000, 0, 1000)
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `fpdetail` (`id`, `pastureid`, `barid`, `times`, `tratio`, `ccountradio`, `cowcount`, `weight`, `ptsrate`) VALUES
(1, '1000', 1, 1, 60, 100, 120, 2880, 0),
(2, '1000', 1, 2, 40, 100, 120, 1920, 0),
(3, '1000', 2, 1, 60, 100, 100, 2400, 0),
(4, '1000', 2, 2, 40, 100, 100, 1600, 0),
(5, '1000', 3, 1, 100, 100, 40, 1000, 0)
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `sysopt` (`id`, `pastureid`, `inforname`, `inforvalue`) VALUES
(1, '1000', 'isLockCount', '0')
ON DUPLICATE KEY UPDATE `id` = `id`;

-- Today's plans (dated when the demo is loaded): plan 11 mixed and fed,
-- plan 12 mixed and still being delivered.
INSERT INTO `downloadedplan` (`id`, `pid`, `pastureid`, `mydate`, `projname`, `iscompleted`, `lpplantype`, `lweight`, `SORT`, `Times`, `tempid`, `templetName`, `tmrtname`) VALUES
(1, 11, '1000', CURDATE(), '泌乳车次1', 1, 0, 4800, 1, 1, 1, '泌乳配方', 'TMR-1'),
(2, 12, '1000', CURDATE(), '干奶车次1', 0, 0, 1000, 2, 1, 2, '干奶配方', 'TMR-1')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `downloadplandtl1` (`id`, `PID`, `pastureid`, `type`, `fid`, `Fname`, `SORT`, `feedallowratio`, `LWEIGHT`, `ActualWeightMinus`, `intime`) VALUES
(1, 1, '1000', 0, 1, '玉米青贮', 1, 3, 3000, 3012.5, CONCAT(CURDATE(), ' 06:10:00')),
(2, 1, '1000', 0, 2, '苜蓿干草', 2, 3, 480, 476, CONCAT(CURDATE(), ' 06:14:00')),
(3, 1, '1000', 0, 3, '精料补充料', 3, 2, 1320, 1318, CONCAT(CURDATE(), ' 06:18:00')),
(4, 2, '1000', 0, 1, '玉米青贮', 1, 3, 600, 604, CONCAT(CURDATE(), ' 07:05:00'))
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `downloadplandtl2` (`id`, `PID`, `pastureid`, `type`, `fbarid`, `fname`, `SORT`, `LWEIGHT`, `ActualWeightMinus`, `intime`, `date`) VALUES
(1, 1, '1000', 0, 1, '泌乳一圈', 1, 2880, 2890, CONCAT(CURDATE(), ' 06:40:00'), CURDATE()),
(2, 1, '1000', 0, 2, '泌乳二圈', 2, 1920, 1905, CONCAT(CURDATE(), ' 06:55:00'), CURDATE()),
(3, 2, '1000', 0, 3, '干奶圈', 1, 1000, NULL, NULL, CURDATE())
ON DUPLICATE KEY UPDATE `id` = `id`;

-- Equipment of farm 1000 and its upkeep plans for the month the demo is
-- loaded in: POST /authdata/GetUpkeepPlan {"name":"getUpkeepEquipment",
-- "month":"<yyyy-mm>","parammaps":{}}.
INSERT INTO `equipment` (`id`, `pastureid`, `eqName`, `eqCode`) VALUES
(1, '1000', 'TMR 搅拌车 1', 'EQ-01'),
(2, '1000', '铲车', 'EQ-02'),
(3, '1000', '推料机', 'EQ-03')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `seviceplan` (`id`, `eqId`, `month`, `upkeepName`) VALUES
(1, 1, DATE_FORMAT(CURDATE(), '%Y-%m'), '更换机油'),
(2, 1, DATE_FORMAT(CURDATE(), '%Y-%m'), '检查刀片'),
(3, 2, DATE_FORMAT(CURDATE(), '%Y-%m'), '润滑'),
(4, 3, DATE_FORMAT(CURDATE(), '%Y-%m'), '清理刮板')
ON DUPLICATE KEY UPDATE `id` = `id`;

INSERT INTO `bigupkeep` (`id`, `seviceplanId`, `plantime`, `flowCompeleted`, `pushbackId`) VALUES
(1, 1, DATE_FORMAT(CURDATE(), '%Y-%m-01'), '2', 0),
(2, 1, DATE_FORMAT(CURDATE(), '%Y-%m-15'), '0', 0),
(3, 2, DATE_FORMAT(CURDATE(), '%Y-%m-05'), '1', 0),
(4, 3, DATE_FORMAT(CURDATE(), '%Y-%m-28'), '0', 0),
-- Whatever the day of loading, the month shows each state: done on the
-- 1st, open today, overdue yesterday (on the 1st itself no day has passed
-- yet, so that mark is open too). The rows keep the month they were first
-- loaded in; a fresh database dates them anew.
(5, 4, DATE_FORMAT(IF(DAY(CURDATE()) > 1, CURDATE() - INTERVAL 1 DAY, CURDATE()), '%Y-%m-%d'), '1', 0),
(6, 4, DATE_FORMAT(CURDATE(), '%Y-%m-%d'), '0', 0)
ON DUPLICATE KEY UPDATE `id` = `id`;
