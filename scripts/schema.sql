-- The database and the one table both programs work on. Applying it again
-- changes nothing: the private server and every test server run it at start.
CREATE DATABASE IF NOT EXISTS `tolvin_db`
    DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `tolvin_db`.`users` (
    `idUsers`  INT NOT NULL,
    `Name`     VARCHAR(45) NULL,
    `Family`   VARCHAR(45) NULL,
    `Role`     VARCHAR(45) NULL,
    `Login`    VARCHAR(45) NULL,
    `Password` VARCHAR(45) NULL,
    `E-mail`   VARCHAR(45) NULL,
    `Balance`  DOUBLE NULL,
    PRIMARY KEY (`idUsers`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
