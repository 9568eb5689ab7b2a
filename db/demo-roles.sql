-- rationd demo for roles mode ([app] StatementAccess = roles, as ./run.sh
-- writes it): who may run which named statement.
--
-- Role 1 (管理员) is an administrator role ([app] AdminRoles, default 1):
-- it runs every statement and needs no row. Role 2 (饲养员) is a feeding
-- operator: today's plans and their loading lines, feeds, pens, the plan
-- report and the daily feeding records; no user, role or catalogue
-- management. Role 3 (TMR终端) is the demo terminal's role ([app]
-- TerminalRole = 3): a token of /authlogin acts with it, whichever user
-- name the terminal logged in with.
--
-- Demo login of the feeding operator: user name "feeder", password
-- "feeder123" (pasture 1000).
--
-- Load after schema.sql and demo.sql. Safe to load repeatedly, like
-- demo.sql: existing rows are left untouched. Kept apart from demo.sql,
-- which holds one user and one role (the test suite runs on it).

SET NAMES utf8mb4;

INSERT INTO `role` (`id`, `name`, `enable`, `sort`, `remark`) VALUES
(2, '饲养员', 1, 1, 'demo feeding operator'),
(3, 'TMR终端', 1, 2, 'demo mixer terminal ([app] TerminalRole = 3)')
ON DUPLICATE KEY UPDATE `id` = `id`;

-- password = md5('feeder123')
INSERT INTO `user` (`id`, `pastureid`, `username`, `password`, `empname`, `roleid`, `enable`, `remark`)
VALUES (2, 1000, 'feeder', '734c57e3a4fa9adfa85703aa29df5b9b', '演示饲养员', 2, 1, 'demo feeding operator')
ON DUPLICATE KEY UPDATE `id` = `id`;

-- The statements each role is given. The rows of role 1 give an
-- administrator nothing it could not run already: they say that the
-- statement is meant for administrators, so that rationd-sqlcheck (which
-- names every enabled statement without a row) passes the demo.
INSERT INTO `apisql_role` (`sqlname`, `roleid`) VALUES
-- feeding operator
('getRJSBPlans', 2), ('getRJSBLines', 2), ('getFeedList', 2), ('getBarList', 2), ('downloadPlan', 2),
('updatedownloadedplanYJ', 2), ('updated1YJ', 2), ('updated1execYJ', 2), ('updated2YJ', 2),
('updated1YJV2', 2), ('updated1execYJV2', 2), ('updated2YJV2', 2),
('getMyStatements', 2), ('updatePassword', 2), ('getRoleMenus', 2),
-- mixer terminal
('getRJSBPlans', 3), ('getRJSBLines', 3), ('getFeedList', 3), ('getBarList', 3),
('updatedownloadedplanYJ', 3), ('updated1YJ', 3), ('updated1execYJ', 3), ('updated2YJ', 3),
('updated1YJV2', 3), ('updated1execYJV2', 3), ('updated2YJV2', 3),
('insertcustompic', 3), ('getMyStatements', 3), ('getRoleMenus', 3),
-- administrators only
('getUserList', 1), ('getRoleList', 1), ('getTmrList', 1), ('getDriverList', 1), ('getEmpRecordList', 1),
('getErrMsgList', 1), ('updateErrMsg', 1), ('insertRole', 1), ('insertUser', 1),
('insertdoc', 1), ('getDocList', 1), ('eqpic', 1), ('getPicList', 1), ('deletePicRecord', 1), ('deleteDocRecord', 1),
('getChartList', 1), ('insertDashboard', 1), ('addDashboardChart', 1), ('removeDashboardChart', 1),
('getDashboards', 1),
('getAccuracyByPen', 1), ('getFeedEffCostByPen', 1), ('getFeedEffHL', 1), ('getJT1AccuByPasture', 1), ('getMaterialAccuracy', 1),
('getPriceAnalysis', 1), ('getHomeproCurve', 1), ('getprocessAnalysisTB', 1), ('getweightjson', 1),
('judgenurFTReport', 1), ('judgenurFTReportDetail', 1),
('getFtNutrientByDay', 1), ('getFtRateByDay', 1), ('getbmdetaillist', 1), ('getNurCowClasses', 1), ('getNurFormulas', 1),
('getUpkeepEquipment', 1), ('getUpkeepPlans', 1), ('getUpkeepDates', 1), ('getRJSBDrops', 1),
('getRoleMenus', 1), ('getChartSources', 1)
ON DUPLICATE KEY UPDATE `roleid` = `roleid`;

-- The console menus of the feeding operator: the screens its statements
-- serve (the feeding reports, the system state) with their groups; no data
-- screen. The terminal's role has no menu: its tree is empty.
INSERT INTO `role_menu` (`roleid`, `menuid`) VALUES
(2, 2), (2, 23), (2, 4), (2, 41)
ON DUPLICATE KEY UPDATE `menuid` = `menuid`;
